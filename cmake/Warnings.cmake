# Warnings are errors in the project's own test script and CI (VOK_WERROR=ON
# there), never in a user's or packager's build, where a newer compiler's new
# warning must not stop the build.
option(VOK_WERROR "Treat warnings as errors" OFF)
function(vok_warnungen ziel)
  target_compile_options(${ziel} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough)
  # GCC 12 with optimisation takes "literal" + std::string for an overlapping
  # copy (GCC bug 105651): a false alarm in libstdc++, fixed in GCC 13.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${ziel} PRIVATE -Wno-restrict)
  endif()
  if(VOK_WERROR)
    target_compile_options(${ziel} PRIVATE -Werror)
  endif()
endfunction()

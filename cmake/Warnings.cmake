# Warnings are errors in the project's own test script and CI (VOK_WERROR=ON
# there), never in a user's or packager's build, where a newer compiler's new
# warning must not stop the build.
option(VOK_WERROR "Treat warnings as errors" OFF)
function(vok_warnungen ziel)
  target_compile_options(${ziel} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough)
  if(VOK_WERROR)
    target_compile_options(${ziel} PRIVATE -Werror)
  endif()
endfunction()

# The stand-in relay as a library and as the program vok-relais, for the
# tests and the benchmarks (whichever is configured first defines them).
include_guard(GLOBAL)
add_library(vok_ersatzrelais STATIC ${CMAKE_CURRENT_LIST_DIR}/Ersatzrelais.cpp)
target_link_libraries(vok_ersatzrelais PUBLIC vok_netz)
target_include_directories(vok_ersatzrelais PUBLIC ${CMAKE_CURRENT_LIST_DIR})
vok_warnungen(vok_ersatzrelais)

add_executable(vok-relais ${CMAKE_CURRENT_LIST_DIR}/vok-relais.cpp)
target_link_libraries(vok-relais PRIVATE vok_ersatzrelais)
vok_warnungen(vok-relais)

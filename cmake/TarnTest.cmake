# GoogleTest from the sources Debian ships, built with whatever compiler this
# build uses, so the cross build gets Windows test binaries too.
set(TARN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${TARN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

include(GoogleTest)

# tarn_add_test(NAME source... [LIBS lib...])
function(tarn_add_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    # One Wine start per binary rather than one per test case.
    add_test(NAME ${name} COMMAND ${name})
    # A run that Wine's X11 driver ends on an X error of its own is made again
    # once (see cmake/wine-run.sh); every other failure counts.
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT TARN_WINE_RETRY_ON_X_ERROR=1)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
  endif()
endfunction()

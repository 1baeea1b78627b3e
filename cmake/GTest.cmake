# Native builds use Debian's packaged GoogleTest; a cross build compiles it from the source that
# Debian's googletest package ships, with the cross compiler.
include(GoogleTest)
if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  # Newer GoogleTest sources define these aliases themselves.
  foreach(_gt gtest gtest_main gmock)
    if(NOT TARGET GTest::${_gt})
      add_library(GTest::${_gt} ALIAS ${_gt})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
find_package(Threads REQUIRED)

# harlow_add_test(name SOURCES ... LIBS ...): one GoogleTest program, its cases discovered into CTest.
function(harlow_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads
                                        harlow_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()

# Builds one case of a compile probe and checks how the compiler took it: with EXPECT empty the
# case must compile; otherwise the build must fail with an error that matches EXPECT.
# Run as: cmake -DBUILD_DIR=<build folder> -DTARGET=<probe target> [-DEXPECT=<regex>]
#         -P check_compile_probe.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target "${TARGET}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
set(log "${out}${err}")
if("${EXPECT}" STREQUAL "")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TARGET} must compile, but the build failed:\n${log}")
  endif()
  message(STATUS "${TARGET} compiles")
elseif(status EQUAL 0)
  message(FATAL_ERROR "${TARGET} must not compile, but it did:\n${log}")
elseif(NOT log MATCHES "error: [^\n]*${EXPECT}")
  message(FATAL_ERROR "${TARGET} failed, but without an error matching \"${EXPECT}\":\n${log}")
else()
  message(STATUS "${TARGET} refused: ${CMAKE_MATCH_0}")
endif()

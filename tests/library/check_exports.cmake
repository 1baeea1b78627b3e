# Checks the dynamic symbols libHarlow.so defines: the factory function and the members of the
# two library classes, nothing else of the component.
# Run as: cmake -DNM=<nm> -DLIB=<libHarlow.so> -P check_exports.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND "${NM}" -D -C --defined-only "${LIB}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  # "<address> <kind> <name>"; the name may hold spaces (parameter lists).
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "\\(.*$" "" bare "${name}")
  if(bare STREQUAL "get_omx_component_factory_fn" OR bare MATCHES "^extra_data_handler::" OR
     bare MATCHES "^perf_metrics::")
    list(APPEND found "${bare}")
  else()
    message(SEND_ERROR "exported but not part of the library's interface: ${name}")
  endif()
endforeach()
# What users of the library call.
set(required
    get_omx_component_factory_fn
    extra_data_handler::extra_data_handler extra_data_handler::~extra_data_handler
    extra_data_handler::parse_extra_data extra_data_handler::parse_sei
    extra_data_handler::parse_rbsp extra_data_handler::parse_frame_pack
    extra_data_handler::d_u extra_data_handler::d_ue
    extra_data_handler::get_frame_pack_data extra_data_handler::set_frame_pack_data
    extra_data_handler::create_extra_data extra_data_handler::create_sei
    extra_data_handler::create_rbsp extra_data_handler::create_frame_pack
    extra_data_handler::e_u extra_data_handler::e_ue
    perf_metrics::start perf_metrics::stop perf_metrics::end perf_metrics::reset)
foreach(symbol IN LISTS required)
  if(NOT symbol IN_LIST found)
    message(SEND_ERROR "not exported: ${symbol}")
  endif()
endforeach()

if(HARLOW_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(HARLOW_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(HARLOW_SANITIZE STREQUAL "enum")
  # clang's check of enumeration loads: a word that is none of its type's values stops the
  # program. Its runtime is the shared one, which libHarlow.so (linked with --no-undefined)
  # needs, found through the runtime folder of the compiler.
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "HARLOW_SANITIZE=enum needs clang")
  endif()
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-runtime-dir
                  OUTPUT_VARIABLE _harlow_clang_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  add_compile_options(-fsanitize=enum -fno-sanitize-recover=enum)
  add_link_options(-fsanitize=enum -shared-libsan "-Wl,-rpath,${_harlow_clang_runtime_dir}")
elseif(NOT HARLOW_SANITIZE STREQUAL "none" AND NOT HARLOW_SANITIZE STREQUAL "OFF")
  message(FATAL_ERROR "HARLOW_SANITIZE must be none, address, thread or enum")
endif()

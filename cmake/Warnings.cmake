# Project code builds with every warning as an error; third-party code (GoogleTest from source)
# does not use this target.
add_library(harlow_warnings INTERFACE)
target_compile_options(harlow_warnings INTERFACE -Wall -Wextra -Werror)
# Product code (platform/, bitstream/, driver/, buffers/, component/) uses this one: with
# HARLOW_THREAD_SAFETY clang also checks every access against the lock annotations, and with
# the beta checks every nesting of two locks against their written order (ACQUIRED_AFTER).
add_library(harlow_product_warnings INTERFACE)
target_link_libraries(harlow_product_warnings INTERFACE harlow_warnings)
if(HARLOW_THREAD_SAFETY)
  target_compile_options(harlow_product_warnings INTERFACE
                         -Wthread-safety -Werror=thread-safety
                         -Wthread-safety-beta -Werror=thread-safety-beta)
endif()

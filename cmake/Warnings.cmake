# Project code builds with every warning as an error; third-party code (GoogleTest from source)
# does not use this target.
add_library(harlow_warnings INTERFACE)
target_compile_options(harlow_warnings INTERFACE -Wall -Wextra -Werror)

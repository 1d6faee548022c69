# The sanitized build: every library and unit test is checked by the address and
# undefined-behaviour sanitizers, and the first report ends the program so its test fails.
# Windows on a desktop, end-to-end runs and benchmarks stay out (tests/CMakeLists.txt).
set(SORVIN_BUILD_BENCH OFF)
set(SORVIN_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
add_compile_options(${SORVIN_SANITIZERS} -fno-omit-frame-pointer)
add_link_options(${SORVIN_SANITIZERS})

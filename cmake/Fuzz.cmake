# The fuzz build: every library is instrumented for libFuzzer's coverage and checked by the
# address and undefined-behaviour sanitizers; only the fuzz targets link libFuzzer itself.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "SORVIN_FUZZ needs clang (configure with CC=clang CXX=clang++)")
endif()
set(SORVIN_BUILD_TESTS OFF)
set(SORVIN_BUILD_BENCH OFF)
# The function check stays off: clang 14 cannot emit it for coroutines ("Cannot represent a
# difference across sections").
set(SORVIN_SANITIZERS -fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
add_compile_options(-fsanitize=fuzzer-no-link ${SORVIN_SANITIZERS} -g)
add_link_options(${SORVIN_SANITIZERS})

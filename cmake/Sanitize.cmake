# The sanitized build: every library and unit test is checked by the address and
# undefined-behaviour sanitizers, and the first report ends the program so its test fails.
# Windows on a desktop, end-to-end runs and benchmarks stay out (tests/CMakeLists.txt).
# tools/test-sanitized builds it with clang, which compiles the instrumented code in about half
# the time gcc takes; gcc builds it as well.
set(SORVIN_BUILD_BENCH OFF)
set(SORVIN_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang 14 cannot emit the function check for coroutines ("Cannot represent a difference
  # across sections"); gcc has no such check.
  list(APPEND SORVIN_SANITIZERS -fno-sanitize=function)
  # The fuzz targets (fuzz/, tools/fuzz) are built in this tree too, against the same libraries:
  # the product code carries libFuzzer's coverage counters, which cost the tests little, and only
  # the fuzz targets link libFuzzer itself.
  set(SORVIN_FUZZ ON)
  set(SORVIN_FUZZ_COVERAGE -fsanitize=fuzzer-no-link
      -fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/cmake/FuzzCoverageIgnore.txt)
endif()
add_compile_options(${SORVIN_SANITIZERS} -fno-omit-frame-pointer)
add_link_options(${SORVIN_SANITIZERS})
# The numeric kernels at -O2 rather than -O3: clang compiles the instrumented kernels in half the
# time (the quantised kernels' file took 86 CPU-s at -O3 and 42 at -O2, the longest step of the
# tree), the checks are the same, and clang vectorises their loops at -O2 too.
set(SORVIN_NUMERIC_OPTIMIZATION -O2)

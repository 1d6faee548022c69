# Shared helpers for Sorvin's targets.

set(SORVIN_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

# sorvin_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [FILE_BY_FILE])
# A static library of one subsystem (or one layer of it). Headers are included
# as "folder/File.h" relative to Sorvin/. Its files are compiled eight at a time
# (SORVIN_UNITY_BUILD) unless FILE_BY_FILE.
function(sorvin_library name)
  cmake_parse_arguments(ARG "FILE_BY_FILE" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(SORVIN_UNITY_BUILD AND NOT ARG_FILE_BY_FILE)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SORVIN_UNITY_BATCH})
    # gcc takes the files a unity source includes for headers, and so warns of every coroutine
    # frame that holds a type of the file's anonymous namespace.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/Sorvin)
  target_compile_options(${name} PRIVATE ${SORVIN_WARNINGS} ${SORVIN_FUZZ_COVERAGE})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  # Every product library is part of the application (the sorvin_all umbrella).
  set_property(GLOBAL APPEND PROPERTY SORVIN_APP_LIBS ${name})
endfunction()

# sorvin_product_links(<out> LIBS...): what a test, benchmark or fuzz program links for the libraries it names:
# the product's libraries among them become the whole product (sorvin_all), the others stay. A
# library compiled eight files at a time hands the linker those files together, and with them
# what any of them calls, so a program cannot keep to the product libraries its own files use.
function(sorvin_product_links out)
  get_property(product GLOBAL PROPERTY SORVIN_APP_LIBS)
  set(kept)
  foreach(lib ${ARGN})
    if(NOT lib IN_LIST product)
      list(APPEND kept ${lib})
    endif()
  endforeach()
  list(APPEND kept sorvin_all)
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# sorvin_test_precompiled(<target>...): the targets parse the tests' shared headers from the one
# precompiled copy (tests/support). They link the test support, so their flags are the header's.
function(sorvin_test_precompiled)
  if(SORVIN_TEST_PCH)
    foreach(target ${ARGN})
      target_precompile_headers(${target} REUSE_FROM sorvin_test_pch)
    endforeach()
  endif()
endfunction()

# sorvin_test_moc(<target> SOURCES...): moc runs for a test program only where its own files
# declare a QObject. Otherwise its moc step finds nothing, and still compiles an empty file with
# the precompiled header, whose loading is most of a second per program.
function(sorvin_test_moc target)
  set(needed OFF)
  foreach(file ${ARGN})
    file(STRINGS ${file} declares REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
    if(declares)
      set(needed ON)
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC ${needed})
endfunction()

# sorvin_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [OWN_MAIN])
# One GoogleTest executable; its cases are registered with CTest one by one. OWN_MAIN: the
# sources bring their own main() instead of the tests' Qt application.
function(sorvin_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  sorvin_test_moc(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${SORVIN_WARNINGS})
  sorvin_product_links(libs ${ARG_LIBS})
  if(ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE ${libs} sorvin_test_support)
  else()
    target_link_libraries(${name} PRIVATE ${libs} sorvin_test_main)
  endif()
  sorvin_test_precompiled(${name})
  set_property(GLOBAL APPEND PROPERTY SORVIN_TEST_TARGETS ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # The sanitizers' checks make the code several times slower; the limit is for a hang, not a speed.
  if(SORVIN_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
  endif()
  # Tests on a private X server or sound server wait on real time: ctest starts them first.
  set(cost 1)
  if(ARG_LABELS MATCHES "audio|desktop|x11")
    set(cost 100)
  endif()
  # OpenBLAS starts a thread per core as it is loaded, which nothing uses: the runtime has it work
  # serially inside its own pool (inference/core/Blas.cpp). Started for each of the ~1,500 test
  # processes, those threads took more CPU than most tests on many cores.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}" COST ${cost} ENVIRONMENT OPENBLAS_NUM_THREADS=1
    DISCOVERY_TIMEOUT 60)
endfunction()

# sorvin_bench(<name> SOURCES ... [LIBS ...]): a program under bench/ that prints its figures.
function(sorvin_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${SORVIN_WARNINGS})
  sorvin_product_links(libs ${ARG_LIBS})
  target_link_libraries(${name} PRIVATE ${libs})
endfunction()

# sorvin_subsystem(<name>): the library of one Sorvin/ folder, made of every .cpp in it.
function(sorvin_subsystem name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    return()
  endif()
  sorvin_library(${name} SOURCES ${sources} PUBLIC_LIBS ${ARG_PUBLIC_LIBS} PRIVATE_LIBS ${ARG_PRIVATE_LIBS})
endfunction()

# sorvin_tests_in_folder(LIBS ...): one test executable per *Tests.cpp file of the folder.
function(sorvin_tests_in_folder)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Tests.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(file ${tests})
    get_filename_component(stem ${file} NAME_WE)
    # A file may name the libraries it needs on a line "// test-libs: a b c"; else the folder's.
    set(libs ${ARG_LIBS})
    file(STRINGS ${file} declared REGEX "^// test-libs:" LIMIT_COUNT 1)
    if(declared)
      string(REGEX REPLACE "^// test-libs:[ ]*" "" declared "${declared}")
      separate_arguments(libs UNIX_COMMAND "${declared}")
    endif()
    sorvin_test(test_${folder}_${stem} SOURCES ${file} LIBS ${libs} TIMEOUT ${ARG_TIMEOUT} LABELS ${folder} ${ARG_LABELS})
  endforeach()
endfunction()

# sorvin_tests_start_first(): the tests of the calling folder wait on real time (a desktop, key
# holds, speech at speaking pace); ctest starts them first, so they run beside the CPU-bound
# tests instead of after them. Called at the end of the folder's CMakeLists.txt.
function(sorvin_tests_start_first)
  get_property(folder_tests DIRECTORY PROPERTY TESTS)
  if(folder_tests)
    set_tests_properties(${folder_tests} PROPERTIES COST 1000)
  endif()
endfunction()

# Build helpers shared by every folder: warnings, sanitizers, tests and fuzz targets.

# In a fuzzing tree every library is instrumented for coverage; only fuzz targets link the driver.
if(QM_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(QM_SANITIZE)
  add_compile_options(-fsanitize=${QM_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QM_SANITIZE})
endif()

# Two choices that make a tree quicker to build without changing what its tests run (the test script
# makes both on its trees):
#   -DQM_LINKER=lld        link with ld.lld (-fuse-ld=lld), much quicker than ld.bfd on the test programs
#   -DQM_DEBUG_INFO=lines  debug information of line tables only (-g1, which clang reads as
#                          -gline-tables-only): sanitizer reports still name function, file and line,
#                          but a debugger sees no variables
set(QM_LINKER "" CACHE STRING "Linker to use (-fuse-ld=), e.g. lld; empty: the compiler's own")
if(QM_LINKER)
  add_link_options(-fuse-ld=${QM_LINKER})
endif()
set(QM_DEBUG_INFO "" CACHE STRING "lines: line tables only; empty: the build type's debug information")
if(QM_DEBUG_INFO STREQUAL "lines")
  # After the build type's -g on the command line, so this level is the one that holds.
  add_compile_options(-g1)
elseif(QM_DEBUG_INFO)
  message(FATAL_ERROR "QM_DEBUG_INFO is \"lines\" or empty, not \"${QM_DEBUG_INFO}\"")
endif()

# Warnings are errors in our own code (not in third-party headers, which come in as system includes).
# QM_WERROR=OFF keeps them warnings, so that a newer compiler's new warnings cannot stop a user's build.
option(QM_WERROR "Treat warnings in the project's own code as errors" ON)
set(QM_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wformat=2 -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 at -O3 reports overlaps and overflows inside libstdc++'s own inlined string and vector code
  # (GCC bugs 105651 and 106199), at every string concatenation; its later releases do not.
  list(APPEND QM_WARNING_FLAGS -Wno-restrict -Wno-stringop-overflow)
endif()
if(QM_WERROR)
  list(APPEND QM_WARNING_FLAGS -Werror)
endif()
# QM_THREAD_SAFETY=ON (clang): clang checks the lock annotations of platform/base/thread_annotations.h.
option(QM_THREAD_SAFETY "Check lock annotations with clang's -Wthread-safety, as errors" OFF)
if(QM_THREAD_SAFETY AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND QM_WARNING_FLAGS -Wthread-safety -Werror)
endif()
function(qm_warnings target)
  target_compile_options(${target} PRIVATE ${QM_WARNING_FLAGS})
endfunction()

# qm_library(name [SHARED|STATIC] SOURCES ... DEPS ...)
function(qm_library name)
  cmake_parse_arguments(A "SHARED;STATIC;MODULE" "OUTPUT_NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(kind STATIC)
  if(A_SHARED)
    set(kind SHARED)
  elseif(A_MODULE)
    set(kind MODULE)
  endif()
  add_library(${name} ${kind} ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  qm_warnings(${name})
endfunction()

# qm_test(name SOURCES ... DEPS ... [CONCURRENT] [LABELS label] [TIMEOUT n])
# A GoogleTest executable registered with ctest. In a TSan tree only CONCURRENT tests exist.
function(qm_test name)
  cmake_parse_arguments(A "CONCURRENT" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(QM_SANITIZE MATCHES "thread" AND NOT A_CONCURRENT)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  qm_warnings(${name})
  target_compile_definitions(${name} PRIVATE QM_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             QM_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # gtest_discover_tests passes each property as one value, so a test carries one label.
  set(labels ${A_LABELS})
  if(A_CONCURRENT)
    set(labels concurrent)
    set_property(GLOBAL APPEND PROPERTY QM_CONCURRENT_TESTS ${name})
  elseif(labels)
    list(GET labels 0 labels)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # A time limit only stops a test that hangs: a sanitizer build runs several times slower, and on a
  # loaded machine slower again.
  if(QM_SANITIZE)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 3")
  endif()
  if(NOT labels)
    set(labels unit)
  endif()
  # The tests' main puts them on a 1280x800 screen at 144 DPI (see window_test_main.cpp); the large-font
  # run has fonts half as large again on that screen at 96 DPI.
  set(screens ${PROJECT_SOURCE_DIR}/platform/ui/qt/testing)
  # ctest lists a program's tests by running it before the first: a sanitizer build starting on a loaded
  # machine takes longer than the default five seconds, which fails the whole program's tests.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT}
               ENVIRONMENT "QM_BINARY_DIR=${PROJECT_BINARY_DIR}")
  # Tests find the trees through the macros QM_TEST_SOURCE_DIR and QM_TEST_BINARY_DIR.
endfunction()

# qm_fuzz(name SOURCES ... DEPS ... CORPUS dir): a libFuzzer target, built only with QM_FUZZ.
function(qm_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT QM_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  qm_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY QM_FUZZ_TARGETS "${name}|${A_CORPUS}")
endfunction()

# qm_benchmark(name SOURCES ... DEPS ...): a Google Benchmark program under bench/.
function(qm_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT QM_BENCH OR QM_SANITIZE OR QM_FUZZ)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
  qm_warnings(${name})
endfunction()

# qm_window_test(name SOURCES ... DEPS ... [XVFB]): a GoogleTest program of windows, with the window
# harness's main (platform/ui/qt/testing). Its tests run on Qt's offscreen platform; with XVFB, the
# tests named Xvfb* run instead as one ctest test on a virtual X server (xvfb-run), where they save
# their screenshots in <build>/screenshots.
# Every window a window test shows is checked for cut texts and overlapping controls (window_test_main).
# LARGE_FONT adds <name>.large_font: the whole program once more in one process, with the application's
# font half as large again (as on a 144 DPI screen). SMALL_SCREEN adds <name>.small_screen: the whole
# program once more on a 1366x768 screen at 144 DPI (150%), where windows have 911x512 of their pixels.
function(qm_window_test name)
  cmake_parse_arguments(A "XVFB;LARGE_FONT;SMALL_SCREEN" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(QM_SANITIZE MATCHES "thread")
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} qm_ui_qt_testing GTest::gtest GTest::gmock Threads::Threads)
  qm_warnings(${name})
  target_compile_definitions(${name} PRIVATE QM_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             QM_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(QM_SANITIZE)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 3")  # as for qm_test
  endif()
  # The tests' main puts them on a 1280x800 screen at 144 DPI (see window_test_main.cpp); the large-font
  # run has fonts half as large again on that screen at 96 DPI.
  set(screens ${PROJECT_SOURCE_DIR}/platform/ui/qt/testing)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    TEST_FILTER "-*.Xvfb*"
    PROPERTIES LABELS window TIMEOUT ${A_TIMEOUT}
               ENVIRONMENT "QM_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(A_LARGE_FONT)
    add_test(NAME ${name}.large_font COMMAND ${name} --gtest_filter=-*.Xvfb*)
    set_tests_properties(${name}.large_font PROPERTIES
      LABELS window TIMEOUT ${A_TIMEOUT}
      ENVIRONMENT "QM_BINARY_DIR=${PROJECT_BINARY_DIR};QT_QPA_PLATFORM=offscreen:configfile=${screens}/screen_96dpi.json;QM_FONT_SCALE=1.5")
  endif()
  if(A_SMALL_SCREEN)
    add_test(NAME ${name}.small_screen COMMAND ${name} --gtest_filter=-*.Xvfb*)
    set_tests_properties(${name}.small_screen PROPERTIES
      LABELS window TIMEOUT ${A_TIMEOUT}
      ENVIRONMENT "QM_BINARY_DIR=${PROJECT_BINARY_DIR};QT_QPA_PLATFORM=offscreen:configfile=${screens}/screen_1366x768_144dpi.json")
  endif()
  if(A_XVFB)
    find_program(QM_XVFB_RUN xvfb-run REQUIRED)
    add_test(NAME ${name}.xvfb
             COMMAND ${QM_XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${name}> --gtest_filter=*.Xvfb*)
    set_tests_properties(${name}.xvfb PROPERTIES
      LABELS xvfb TIMEOUT ${A_TIMEOUT}
      ENVIRONMENT "QM_BINARY_DIR=${PROJECT_BINARY_DIR};QT_QPA_PLATFORM=xcb;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/platform/ui/qt/testing/lsan.supp")
  endif()
endfunction()

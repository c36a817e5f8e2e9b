# A cache miss beside uap-cpp's full parse in one process, and both against uap-core's test agents
# (uap_compare_bench.cpp). uap-cpp is not part of the project: the benchmark is built only when
# QM_UAP_CPP_DIR names a folder holding its UaParser.h and libuaparser_cpp.a (built with its RE2 and
# yaml-cpp), and it reads uap-core's regexes from Debian's package uap-core.
set(QM_UAP_CPP_DIR "" CACHE PATH "A uap-cpp build to compare detection with (UaParser.h, libuaparser_cpp.a)")
if(QM_UAP_CPP_DIR)
  find_library(QM_UAP_CPP_LIBRARY NAMES uaparser_cpp PATHS ${QM_UAP_CPP_DIR} NO_DEFAULT_PATH REQUIRED)
  find_library(QM_RE2_LIBRARY NAMES re2 REQUIRED)
  find_library(QM_YAML_CPP_LIBRARY NAMES yaml-cpp REQUIRED)
  qm_benchmark(uap_compare_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/uap_compare_bench.cpp
               DEPS quelmarsvr qm_registry qm_component_core ${QM_UAP_CPP_LIBRARY} ${QM_RE2_LIBRARY}
                    ${QM_YAML_CPP_LIBRARY} qm_test_support)
  if(TARGET uap_compare_bench)
    target_include_directories(uap_compare_bench SYSTEM PRIVATE ${QM_UAP_CPP_DIR})
    target_compile_definitions(uap_compare_bench PRIVATE
      QM_BENCH_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
      QM_SHIPPED_DEFINITIONS="${PROJECT_BINARY_DIR}/bin/maindefs.bdd"
      QM_UAP_REGEXES="/usr/share/uap-core/regexes.yaml")
    add_dependencies(uap_compare_bench maindefs)
  endif()
endif()

# Method calls by name through automation: a one-line VBScript and JScript method (instance, engine,
# compile or kept compiled text, run, result) beside a property get by name, in one run.
if(TARGET ovtools)
  qm_benchmark(objdb_methods_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/objdb_methods_bench.cpp
    DEPS ovtools ovcdb ovobj qm_com qm_registry)
endif()

# The script engines side by side: one loop-, text- and call-heavy program in VBScript and in
# JScript on Duktape.
qm_benchmark(script_engines_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_engines_bench.cpp DEPS qm_script qm_com)

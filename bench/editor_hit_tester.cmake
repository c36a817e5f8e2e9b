# The hit tester's model over the agents of the shipped table on the shipped definitions, against
# plain Initialize and Item on the component, and the re-export of temp.bdd after one edit, in one run.
qm_benchmark(editor_hit_tester_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/editor_hit_tester_bench.cpp
             DEPS vantora_core ovtools ovcdb qm_component_core qm_registry qm_ui)
if(TARGET editor_hit_tester_bench)
  add_dependencies(editor_hit_tester_bench qmregsvr quelmarsvr maindefs)
  target_compile_definitions(editor_hit_tester_bench PRIVATE
    QM_REGSVR_PATH="$<TARGET_FILE:qmregsvr>" QM_COMPONENT_PATH="$<TARGET_FILE:quelmarsvr>"
    QM_SHIPPED_BDF="${PROJECT_BINARY_DIR}/data/maindefs.bdf" QM_AGENT_TABLE="${PROJECT_SOURCE_DIR}/data/tests/user_agents.tsv")
endif()

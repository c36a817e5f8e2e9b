# The object browser over arrays of 10,000 and 1,000 object elements: expanding the array node,
# selecting an element (the list fills with its properties), and the memory the expanded nodes take.
if(TARGET ovview)
  qm_benchmark(objdb_browser_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/objdb_browser_bench.cpp
    DEPS ovview ovcdb ovobj qm_com Qt6::Widgets)
endif()

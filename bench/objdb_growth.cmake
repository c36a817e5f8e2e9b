# How the object database's costs grow with size: an Integer array of 125,000 to 1,000,000 elements
# read from a .dtx file, and a chain of 250 to 4,000 types each derived from the one before made
# through automation, and a chain of 1,000 to 4,000 derived types saved as .dtx and opened from it
# (the time of each doubling against the size before it, with the machine's load). Each doubling of
# the size should at most double the time (the fitted complexity or the ratios are reported).
if(TARGET ovcdb AND TARGET ovtools)
  qm_benchmark(objdb_growth_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/objdb_growth_bench.cpp
    DEPS ovcdb ovobj ovtools qm_com qm_storage)
endif()

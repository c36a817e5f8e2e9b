# Whole documents: a document of 1,000 types and 100,000 property values opened from .dtl with every
# value read, saved as .dtl, written and read as .dtx; SQLite beside it with the same values in one
# table; the peak memory of an opened document against an in-memory SQLite database.
if(TARGET ovcdb AND TARGET ovtools)
  find_package(SQLite3 REQUIRED)
  qm_benchmark(objdb_document_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/objdb_document_bench.cpp
    DEPS ovcdb ovobj ovtools qm_com qm_storage SQLite::SQLite3)
endif()

# Save and load of an EAV collection file.
zelvo_bench(bench_store SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp LIBS support_store)

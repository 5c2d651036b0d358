zelvo_bench(bench_ant
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ant_bench.cpp
  LIBS devices_virtual devices_ant devices_ant_testing)

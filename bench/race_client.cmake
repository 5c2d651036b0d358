zelvo_bench(bench_race_client
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/race_client_bench.cpp
  LIBS network_race_client network_race_client_testing)

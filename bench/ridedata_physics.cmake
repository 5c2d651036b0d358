zelvo_bench(bench_ridedata_physics
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ridedata_physics_bench.cpp
  LIBS ridedata_physics)

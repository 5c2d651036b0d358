# The render engine: one frame of the render loop on the fake device, with
# 10 pacers and 1,000 race peers on the ride's route.
zelvo_bench(bench_render_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_engine_bench.cpp
          ${PROJECT_SOURCE_DIR}/render/engine/tests/engine_test_support.cpp
          ${PROJECT_SOURCE_DIR}/ridedata/rides/tests/rides_test_support.cpp
  LIBS render_engine render_engine_testing ridedata_rides support_io)

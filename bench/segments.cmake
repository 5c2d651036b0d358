# Route segments: reading the segment lists of a large catalogue and loading
# a rider's best performances for a ride.
zelvo_bench(bench_segments
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/segments_bench.cpp
  LIBS ridedata_segments support_io
)

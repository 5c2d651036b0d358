# Ride log: cost of one committed point (with and without its data sync) and
# of exporting a four-hour ride to TCX.
zelvo_bench(bench_ridelog
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ridelog_bench.cpp
  LIBS ridedata_ridelog support_io
)

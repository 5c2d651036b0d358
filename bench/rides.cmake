# Catalogue rides: scanning and loading a generated catalogue of 1,000
# routes of 30 km, and filtering its rides.
zelvo_bench(bench_rides
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rides_bench.cpp
  LIBS ridedata_rides ridedata_routes support_io)

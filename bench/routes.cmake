# Routes: GPX import of a long track (beside the bare XML parse), and what
# the catalogue does per route: load the route file, resample every 10 m,
# analyse.
find_package(pugixml REQUIRED)
zelvo_bench(bench_routes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/routes_bench.cpp
  LIBS ridedata_routes support_io pugixml::pugixml)

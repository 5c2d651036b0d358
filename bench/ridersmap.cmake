# Riders map: one refresh (riders read, markers recoloured, table and stars
# rebuilt) and one repaint of a 1280 x 800 map with 1,000 routes of 30 km
# and 500 riders; the first refresh (routes loaded and drawn) apart.
# Tools page: the ride-time recompute of a thumb move on a 200 km route.
zelvo_bench(bench_ridersmap
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ridersmap_bench.cpp
  LIBS pages_ridersmap ridedata_rides ridedata_routes Qt6::Widgets)
zelvo_bench(bench_toolz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/toolz_bench.cpp
  LIBS pages_tools ridedata_routes ridedata_model Qt6::Widgets)

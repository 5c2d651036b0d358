# Ride browser: filling the ride list from a 1,000-ride catalogue, one
# repaint of a 1080-pixel viewport and one keystroke in the filter panel
# (offscreen Qt).
zelvo_bench(bench_ridebrowser
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ridebrowser_bench.cpp
  LIBS pages_ridebrowser ridedata_rides ridedata_routes Qt6::Widgets)

# Map widget: one repaint of a 1280 x 800 map with 1,000 route markers,
# 1,000 lines of 300 points and 500 star markers (offscreen Qt, no tiles),
# a 1920 x 1080 map full of tiles, the marker hit test under the mouse,
# 5,000 tiles of 1 MiB stored against the disk cache's 512 MiB bound, and
# the check and decode of one tile, plain or made to cost far more, with
# the lines it writes to the log, and the check alone with the deflate
# blocks and JPEG segments it went through (tiles made by
# pages_map_testing).
zelvo_bench(bench_map
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/map_bench.cpp
  LIBS pages_map pages_map_testing Qt6::Widgets)

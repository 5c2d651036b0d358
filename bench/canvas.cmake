# The QPainter canvas on a 1920 x 1080 target: clear, rectangles, centred text.
zelvo_bench(bench_canvas
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/canvas_bench.cpp
  LIBS render_qtcanvas)

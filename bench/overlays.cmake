# The riding presenter: one frame (BeginDraw, PaintFrame, PaintTree, EndDraw)
# at 1920 x 1080 with the dial, profile 4 and both strips, ten riders and
# five pacers, on the QPainter canvas and on the recording canvas.
zelvo_bench(bench_overlays
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlays_bench.cpp
          ${PROJECT_SOURCE_DIR}/render/engine/tests/engine_test_support.cpp
          ${PROJECT_SOURCE_DIR}/ridedata/rides/tests/rides_test_support.cpp
          ${PROJECT_SOURCE_DIR}/render/overlays/tests/overlay_test_support.cpp
  LIBS render_presenters render_engine_testing render_qtcanvas render_canvas_testing ridedata_rides support_io
       Qt6::Gui)

# The event bus through the Qt event loop: post to handler on the Qt thread.
zelvo_bench(bench_app_bridge
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_bridge_bench.cpp
  LIBS app_framework
)

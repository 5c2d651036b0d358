# Event bus: post-to-delivery cost against a plain mutex-and-deque queue.
zelvo_bench(bench_events
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/events_bus.cpp
  LIBS support_events
)

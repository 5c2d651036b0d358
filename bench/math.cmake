# Numeric helpers: Douglas-Peucker on a long track, rolling averages.
zelvo_bench(bench_math
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/math/math_bench.cpp
  LIBS support_math
)

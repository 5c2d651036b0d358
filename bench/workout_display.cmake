# The workout display at 1920 x 1080 with a 4-hour log and a 200-step
# workout: one live repaint, and the resources pass (layout, pictures,
# chart).
zelvo_bench(bench_workout_display
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/workout_display_bench.cpp
  LIBS pages_workout_ride pages_workout_ride_testing)

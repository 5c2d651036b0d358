# Closing the program on the X display: close request to process end, the
# median of five (the program built here, or ZELVO_CLOSE_PROGRAM).
zelvo_bench(bench_close
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/close_bench.cpp
  LIBS)
target_compile_definitions(bench_close PRIVATE ZELVO_PROGRAM="$<TARGET_FILE:zelvo>")
add_dependencies(bench_close zelvo)

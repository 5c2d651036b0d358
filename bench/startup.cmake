# The program's start-up on the X display: the end-to-end child started on
# an empty program folder and on one with 1,000 catalogue routes of 30 km,
# timed to the main window's first paint and to the Video page's ride list
# showing them all (skips without DISPLAY). Built with the end-to-end child.
if(TARGET ride_e2e_child)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(STARTUP_BENCH_AVUTIL REQUIRED IMPORTED_TARGET libavutil)
  zelvo_bench(bench_startup
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp
            ${PROJECT_SOURCE_DIR}/tests/end_to_end/program_folder.cpp
            ${PROJECT_SOURCE_DIR}/ridedata/rides/tests/rides_test_support.cpp
    LIBS ridedata_model ridedata_rides render_video_testing support_crypto support_io
         PkgConfig::STARTUP_BENCH_AVUTIL)
  target_compile_definitions(bench_startup PRIVATE
    ZELVO_E2E_CHILD="$<TARGET_FILE:ride_e2e_child>" ZELVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(bench_startup ride_e2e_child)
endif()

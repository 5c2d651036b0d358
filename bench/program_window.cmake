# The main window's heartbeat with every service running on simulators, and
# finishing a 4-hour ride (save, TCX, segment results) on the UI thread.
zelvo_bench(bench_program_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_window_bench.cpp
          ${PROJECT_SOURCE_DIR}/ridedata/rides/tests/rides_test_support.cpp
  LIBS program_window app_core_testing devices_dorv_testing devices_usb_testing ridedata_rides support_crypto
)

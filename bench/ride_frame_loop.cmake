# The ride screen's frame loop on the X display: the render engine, the GL
# device on a 1920 x 1080 window, the FFmpeg player and the universal
# presenter over 1080p 30 fps videos (H.264 at the video's speed and at
# twice it, HEVC at twice it, on every CPU and on two, H.264 at the video's
# speed on one CPU; CPU per shown frame
# by thread; skips without DISPLAY). The videos are kept in the build
# folder between runs.
if(TARGET render_video_testing AND TARGET render_gl AND TARGET render_presenters)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(RIDE_BENCH_FFMPEG REQUIRED IMPORTED_TARGET libavutil)
  zelvo_bench(bench_ride_frame_loop
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ride_frame_loop_bench.cpp
            ${PROJECT_SOURCE_DIR}/ridedata/rides/tests/rides_test_support.cpp
    LIBS render_presenters render_engine render_gl render_video render_video_testing ridedata_rides
         support_io support_crypto PkgConfig::RIDE_BENCH_FFMPEG Qt6::Gui)
  target_compile_definitions(bench_ride_frame_loop PRIVATE
    ZELVO_KEYS_FILE="${PROJECT_SOURCE_DIR}/config/keys.ini"
    ZELVO_BENCH_VIDEO_FOLDER="${CMAKE_CURRENT_BINARY_DIR}/ride_frame_loop_videos")
endif()

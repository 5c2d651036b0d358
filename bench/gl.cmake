# The GL video pass on llvmpipe (EGL surfaceless) against a plain swscale
# conversion of the same 1080p frames.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GL_BENCH_FFMPEG REQUIRED IMPORTED_TARGET libswscale libavutil)
zelvo_bench(bench_gl_video
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gl_video_bench.cpp
  LIBS render_gl render_gl_testing render_engine_testing render_video_testing PkgConfig::GL_BENCH_FFMPEG Qt6::Gui)

# Route video: forward decoding through the decoder and through the player,
# seeks, and the decoder against the ffmpeg program on one generated 20 s
# 1080p textured video.
if(TARGET render_video_testing)
  zelvo_bench(bench_video
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_bench.cpp
    LIBS render_video render_video_testing)
endif()

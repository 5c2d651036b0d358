# Catalogue: applying the ride filter to a catalogue-sized ride list, and
# the peer-state snapshots the ride list and renderer take.
zelvo_bench(bench_catalogue
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalogue_bench.cpp
  LIBS ridedata_catalogue ridedata_race)

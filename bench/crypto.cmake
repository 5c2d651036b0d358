# SHA-1 and AES-256-CBC throughput, to set beside `openssl speed -evp`.
zelvo_bench(bench_crypto SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_bench.cpp LIBS support_crypto)

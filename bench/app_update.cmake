# Checking and unpacking a 200 MB package, beside `openssl dgst -sha256`.
if(TARGET app_update)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  zelvo_bench(bench_app_update SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_update_bench.cpp
    LIBS app_update support_crypto support_crypto_testing support_io support_platform PkgConfig::LIBZIP)
endif()

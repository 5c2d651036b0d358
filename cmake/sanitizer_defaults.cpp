// Run-time defaults of the AddressSanitizer build, linked into each of its
// executables. ASAN_OPTIONS still overrides them.
//
// intercept_tls_get_addr=0: the runtimes of GCC up to 13 and LLVM up to 16
// record each dynamic TLS block (the thread-locals of a library loaded after
// the thread started, such as Mesa's libLLVM) from __tls_get_addr, and take a
// block that starts 16 bytes past a page boundary for a glibc 2.19 block with
// its size and start in the two words in front of it. Since glibc 2.25 the
// block comes from malloc, and those two words are the allocator's chunk
// header. Where the block lands depends on what the other threads allocated
// first, so now and then the leak check at exit scans a made-up range and
// ends in "Tracer caught signal 11" and "LeakSanitizer has encountered a
// fatal error". Without the interception the leak checker still reaches what
// the thread-locals point to (through the thread's table of its blocks, and
// it counts what the dynamic loader allocated as reachable), and still
// reports what nothing points to.

#if (defined(__clang__) && __clang_major__ < 17) || (!defined(__clang__) && defined(__GNUC__) && __GNUC__ < 14)
#define ZELVO_TLS_GET_ADDR_MISREADS 1
#endif

extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
#ifdef ZELVO_TLS_GET_ADDR_MISREADS
  return "intercept_tls_get_addr=0";
#else
  return "";
#endif
}

// A library with a thread-local, loaded at run time by loaded_thread_locals:
// its thread-locals live in blocks that the dynamic loader allocates for each
// thread on first use.
#include <cstdlib>

namespace {
thread_local void* tHeld = nullptr;
}  // namespace

// Keeps a block that only this thread's thread-local points to.
extern "C" __attribute__((visibility("default"))) void HoldInThreadLocal() { tHeld = std::malloc(64); }

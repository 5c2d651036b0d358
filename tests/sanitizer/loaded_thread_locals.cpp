// Loads the library named by the first argument (thread_local_module) and
// keeps a block in its thread-local on this thread and on a thread that is
// still running at exit, then returns: the leak check at exit must pass
// over them. With "--leak" a finished thread has also dropped a block of 200
// bytes, which the leak check must report.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

std::atomic<bool> gHeld{false};
void* volatile gDropped = nullptr;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: loaded_thread_locals <library> [--leak]\n");
    return 2;
  }
  void* lLibrary = dlopen(argv[1], RTLD_NOW);
  if (!lLibrary) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  const auto lHold = reinterpret_cast<void (*)()>(dlsym(lLibrary, "HoldInThreadLocal"));
  if (!lHold) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  lHold();
  std::thread([lHold] {
    lHold();
    gHeld.store(true);
    gHeld.notify_one();
    for (;;) pause();
  }).detach();
  gHeld.wait(false);
  if (argc > 2 && std::strcmp(argv[2], "--leak") == 0)
    std::thread([] {
      gDropped = std::malloc(200);
      gDropped = nullptr;
    }).join();
  return 0;
}

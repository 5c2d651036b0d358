/*
 * Keeps one process-wide error hook in an atomic and reports exceptions caught by the bus through
 * it; with no hook set, it writes one line to standard error instead.
 */
#include "support/events/event.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace yrn {

namespace {
std::atomic<TyrnEventErrorHook> gErrorHook{nullptr};
}  // namespace

void yrnSetEventErrorHook(TyrnEventErrorHook aHook) {
  gErrorHook.store(aHook, std::memory_order_release);
}

void yrnReportEventError(const char* aWhere, std::exception_ptr aError) noexcept {
  if (const TyrnEventErrorHook lHook = gErrorHook.load(std::memory_order_acquire)) {
    try {
      // Anything the hook throws is swallowed, so this function keeps its noexcept promise.
      lHook(aWhere, aError);
    } catch (...) {
    }
    return;
  }
  try {
    // Rethrowing recovers what() from a std::exception; any other thrown type gets a generic line.
    std::rethrow_exception(aError);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: handler raised: %s\n", aWhere, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: handler raised an unknown exception\n", aWhere);
  }
}

}  // namespace yrn

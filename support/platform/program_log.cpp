/*
 * Writes log lines at or above an atomic level, either to a sink set by tests or to standard
 * error. One mutex serializes both the writes and replacing the sink.
 */
#include "support/platform/program_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace yrn {

namespace {

std::atomic<TyrnLogLevel> gLevel{TyrnLogLevel::Warning};

std::mutex& Lock() {
  static std::mutex sLock;
  return sLock;
}

TyrnLogSink& Sink() {
  static TyrnLogSink sSink;
  return sSink;
}

}  // namespace

void yrnLog(TyrnLogLevel aLevel, std::string_view aText) {
  // The level check takes no lock, so dropped messages cost no locking.
  if (aLevel < gLevel.load(std::memory_order_relaxed)) return;
  std::lock_guard lGuard(Lock());
  if (Sink()) {
    Sink()(aLevel, aText);
    return;
  }
  const std::string lLine = "zelvo: " + std::string(aText) + "\n";
  std::fwrite(lLine.data(), 1, lLine.size(), stderr);
}

void yrnSetLogLevel(TyrnLogLevel aLevel) { gLevel.store(aLevel, std::memory_order_relaxed); }

TyrnLogLevel yrnLogLevel() { return gLevel.load(std::memory_order_relaxed); }

void yrnSetLogSink(TyrnLogSink aSink) {
  std::lock_guard lGuard(Lock());
  Sink() = std::move(aSink);
}

}  // namespace yrn

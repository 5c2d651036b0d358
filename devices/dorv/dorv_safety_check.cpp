/*
 * Keeps the process-wide safety switch in one atomic flag, on at start, stored with release and
 * loaded with acquire.
 */
#include "devices/dorv/dorv_safety_check.h"

#include <atomic>

namespace qtn {

namespace {
std::atomic<bool> gSafetyCheck{true};
}  // namespace

bool qtnDorvSafetyCheckEnabled() { return gSafetyCheck.load(std::memory_order_acquire); }

void qtnSetDorvSafetyCheckEnabled(bool aEnabled) { gSafetyCheck.store(aEnabled, std::memory_order_release); }

}  // namespace qtn

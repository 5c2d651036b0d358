/*
 * Keeps the rider id in one atomic: stores use release ordering and loads use acquire ordering.
 */
#include "ridedata/race/rider_id.h"

#include <atomic>

namespace qtn {

namespace {
std::atomic<std::int32_t> gRiderId{0};
}  // namespace

std::int32_t qtnRiderId() noexcept { return gRiderId.load(std::memory_order_acquire); }

void qtnSetRiderId(std::int32_t aId) noexcept { gRiderId.store(aId, std::memory_order_release); }

}  // namespace qtn

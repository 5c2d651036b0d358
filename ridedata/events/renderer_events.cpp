/*
 * Builds the set-ride event by cloning a non-null ride and storing the negation of aKeepRide; the
 * destructor is defaulted here, where the forward-declared ride type is complete for the
 * unique_ptr to delete its clone.
 */
#include "ridedata/events/renderer_events.h"

#include "ridedata/rides/rlv_ride.h"

namespace qtn {

TqtnEventRlvSetRide_01::TqtnEventRlvSetRide_01(const TqtnRlvRide* aRide, std::int32_t aSessionIndex,
                                               bool aKeepRide)
    : fSessionIndex(aSessionIndex),
      fForceNewRide(aKeepRide ? 0 : 1),
      fRide(aRide != nullptr ? aRide->Clone() : nullptr) {}

TqtnEventRlvSetRide_01::~TqtnEventRlvSetRide_01() = default;

}  // namespace qtn

// The process-wide rider id: a copy of the current user's network id.
//
// The application object writes it when it loads its data and the main
// window whenever the current user changes; the race supervision, the
// render thread's frame tick, the rider scene and the segment strip read it
// on their own threads. An atomic, so any thread may read or write it.
#pragma once

#include <cstdint>

namespace qtn {

// 0 until set; 0 or below means "no rider id".
std::int32_t qtnRiderId() noexcept;
void qtnSetRiderId(std::int32_t aId) noexcept;

}  // namespace qtn

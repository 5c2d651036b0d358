// Events of the renderer, the video player, the update session and the race
// client. Each copies its payload when it is created, so the poster may
// change or free its own data right after posting; afterwards the event is
// only read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ridedata/media/video_frame_info.h"
#include "ridedata/race/nick_table.h"
#include "ridedata/ridelog/ride_stats.h"
#include "support/events/event.h"

namespace qtn {

class TqtnRlvRide;

// The renderer's window was resized (its size in logical pixels and its
// device pixel ratio; a ratio of 0 keeps the context's). aContext
// identifies the drawing context; it is only compared, never followed, by
// the render thread.
class TqtnEventG3dContextResize final : public yrn::TyrnEvent {
 public:
  TqtnEventG3dContextResize(const void* aContext, std::int32_t aWidth, std::int32_t aHeight,
                            double aPixelRatio = 0)
      : fContext(aContext), fWidth(aWidth), fHeight(aHeight), fPixelRatio(aPixelRatio) {}
  const void* const fContext;
  const std::int32_t fWidth;
  const std::int32_t fHeight;
  const double fPixelRatio;
};

// A ride for the render thread. The event owns a clone of the ride (or
// none), which later changes to the caller's ride never reach and which is
// freed with the event.
class TqtnEventRlvSetRide_01 final : public yrn::TyrnEvent {
 public:
  // aRide may be null. The force-new-ride flag is the negation of aKeepRide.
  TqtnEventRlvSetRide_01(const TqtnRlvRide* aRide, std::int32_t aSessionIndex, bool aKeepRide);
  ~TqtnEventRlvSetRide_01() override;

  // The clone, or null; the render thread clones it again to keep it.
  const TqtnRlvRide* Ride() const { return fRide.get(); }

  const std::int32_t fSessionIndex;
  const std::uint8_t fForceNewRide;

 private:
  const std::unique_ptr<const TqtnRlvRide> fRide;
};

class TqtnEventRlvStartRide_01 final : public yrn::TyrnEvent {
 public:
  explicit TqtnEventRlvStartRide_01(const TqtnRideStatsRec& aStats) : fStats(aStats) {}
  const TqtnRideStatsRec fStats;
};

class TqtnEventRlvRideStats_01 final : public yrn::TyrnEvent {
 public:
  explicit TqtnEventRlvRideStats_01(const TqtnRideStatsRec& aStats) : fStats(aStats) {}
  const TqtnRideStatsRec fStats;
};

// The player opened a video: the decoder's frame description at that moment.
class TqtnEventVideoOpened final : public yrn::TyrnEvent {
 public:
  explicit TqtnEventVideoOpened(const yrn::TyrnVideoFrameInfo& aFrameInfo) : fFrameInfo(aFrameInfo) {}
  const yrn::TyrnVideoFrameInfo fFrameInfo;
};

class TqtnEventNetworUpdateHeartbeat final : public yrn::TyrnEvent {
 public:
  explicit TqtnEventNetworUpdateHeartbeat(std::int32_t aCounter) : fCounter(aCounter) {}
  const std::int32_t fCounter;
};

// Progress, results and failures of the update session, as its one-byte
// state code.
class TqtnEventNetworUpdateSession final : public yrn::TyrnEvent {
 public:
  explicit TqtnEventNetworUpdateSession(std::uint8_t aState) : fState(aState) {}
  const std::uint8_t fState;
};

class TqtnEventNetworkGotNick final : public yrn::TyrnEvent {
 public:
  TqtnEventNetworkGotNick(std::string aNickname, std::int32_t aResult)
      : fNickname(std::move(aNickname)), fResult(aResult) {}
  const std::string fNickname;
  const std::int32_t fResult;
};

// The nickname list arrived. The event keeps its own copy of the table: the
// update session's worker goes on owning and changing its table.
class TqtnEventNetworGotNickTable final : public yrn::TyrnEvent {
 public:
  explicit TqtnEventNetworGotNickTable(const TqtnNickTable& aTable)
      : fTable(aTable), fLength(static_cast<std::int32_t>(aTable.size())) {}
  const TqtnNickTable fTable;
  const std::int32_t fLength;
};

// A reply of the race client; nothing subscribes to it.
class TqtnEventOnZelvoNetReply final : public yrn::TyrnEvent {
 public:
  explicit TqtnEventOnZelvoNetReply(std::uint8_t aReply) : fReply(aReply) {}
  const std::uint8_t fReply;
};

}  // namespace qtn

// Control of the KICKR smart trainer: a queue of resistance commands, each
// sent as a three-packet burst on the trainer's channel and repeated until
// the trainer's status page (0x70) acknowledges it; the ANT server's sender
// sends at most one command a second.
//
// Every value is clamped to its range and to 16 bits before it is encoded.
// Runs on the ANT worker only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "devices/ant/ant_decoders.h"
#include "devices/ant/ant_low.h"
#include "support/events/event.h"

namespace yrn {

// Command ids.
inline constexpr std::uint8_t yrnKickrCommandErg = 0x42;
inline constexpr std::uint8_t yrnKickrCommandResistance = 0x43;  // weight, Crr, CdA
inline constexpr std::uint8_t yrnKickrCommandGrade = 0x46;
inline constexpr std::uint8_t yrnKickrCommandWind = 0x47;
inline constexpr std::uint8_t yrnKickrCommandWheel = 0x48;
inline constexpr std::uint8_t yrnKickrCommandSpindown = 0x49;
// Status reported with the spin-down result.
inline constexpr std::uint8_t yrnKickrStatusSpindownResult = 0x5A;

// Modes of the queue.
inline constexpr std::uint8_t yrnKickrModeNone = 0;
inline constexpr std::uint8_t yrnKickrModeErg = 2;
inline constexpr std::uint8_t yrnKickrModeSimulation = 3;
inline constexpr std::uint8_t yrnKickrModeSpindown = 4;

// The command id of a status page (0x70), posted for every status page.
class TyrnEventKickrStatus : public TyrnEvent {
 public:
  explicit TyrnEventKickrStatus(std::uint8_t aStatus) : fStatus(aStatus) {}
  const std::uint8_t fStatus;
};

// The spin-down result: time, temperature and offset as the trainer sent them.
class TyrnEventKickrStatusSpindownResult final : public TyrnEventKickrStatus {
 public:
  TyrnEventKickrStatusSpindownResult(std::uint16_t aValue1, std::uint16_t aValue2, std::uint16_t aValue3)
      : TyrnEventKickrStatus(yrnKickrStatusSpindownResult), fValues{aValue1, aValue2, aValue3} {}
  const std::array<std::uint16_t, 3> fValues;
};

// The command values (each clamped to its range and truncated).
std::uint16_t yrnKickrErgValue(float aWatts);
std::array<std::uint16_t, 3> yrnKickrResistanceValues(float aTotalWeight, float aRollingResistance,
                                                      float aWindCoefficient);
std::uint16_t yrnKickrGradeValue(float aGrade);
std::uint16_t yrnKickrWheelValue(float aWheelCircumference);
std::uint16_t yrnKickrWindValue(float aWind);

struct TyrnKickrController {
  struct TCommand {
    std::uint8_t fId = 0;
    std::uint8_t fAcknowledged = 0;  // 0 waiting to be sent, 1 acknowledged and unchanged since
    std::array<std::uint16_t, 5> fValues{};
    std::int32_t fValueCount = 0;
  };
  using TCommandQueue = std::vector<TCommand>;

  struct TMode {
    std::uint8_t fMode = yrnKickrModeNone;
    TCommandQueue fQueue;

    void Clear();
    void AddCommand(std::uint8_t aId, std::span<const std::uint16_t> aValues);
    // Stores the new values; an acknowledged command whose values changed
    // waits to be sent again.
    void UpdateCommand(std::size_t aIndex, std::span<const std::uint16_t> aValues);
    void QueueErg(float aWatts);
    void QueueSimulation(float aWheelCircumference, float aTotalWeight, float aRollingResistance,
                         float aWindCoefficient, float aGrade, float aWind);
    void QueueSpindown();
  };

  // Where the status events go (the event bus in the program).
  using TPost = std::function<void(const std::shared_ptr<const TyrnEvent>&)>;

  std::shared_ptr<TyrnAntStick> fStick;
  std::uint8_t fChannelNumber = 0;
  std::uint8_t fSequence = 0;
  std::array<std::uint8_t, 24> fBuffer{};
  TMode fMode;
  TPost fPost;

  void Init(std::shared_ptr<TyrnAntStick> aStick, std::uint8_t aChannelNumber);
  // Unprepared: nothing is queued or sent.
  void Clear();
  bool Prepared() const { return fStick != nullptr; }
  bool StickOpen() const { return fStick && fStick->IsOpen(); }

  // Queue and send the first waiting command; false when the stick is not
  // open, nothing waits or the burst failed.
  bool SetErgTarget(float aWatts);
  bool SetSimulation(float aWheelCircumference, float aTotalWeight, float aRollingResistance,
                     float aWindCoefficient, float aGrade, float aWind);
  bool StartSpindown();
  // Ends a spin-down that was queued (sent or finished), so that the next
  // StartSpindown queues a new one.
  void RestartSpindown();
  bool SendNextCommand();
  // A status page: acknowledges the commands it names and posts its event.
  void OnStatus(const TyrnAntPage& aPage);

 private:
  void WriteFixedBytes();
};

}  // namespace yrn

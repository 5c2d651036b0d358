// Wire format of the UDP race protocol: the 15-byte packet header, the
// packet types with their fixed sizes and the packed rider data. Every
// packet is written and read field by field, little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qtn {

using TqtnNetBytes = std::vector<std::uint8_t>;

constexpr std::uint16_t qtnNetProtocolVersion = 2;
constexpr std::array<std::uint8_t, 8> qtnNetProtocolMagic = {0x46, 0x82, 0x37, 0x04, 0x89, 0x71, 0x49, 0x18};
constexpr std::size_t qtnNetHeaderSize = 15;
// Largest packet of the protocol (type 8).
constexpr std::size_t qtnNetMaxPacketSize = 510;

// Packet types.
enum : std::uint8_t {
  qtnNetTypeBare = 0,
  qtnNetTypeJoin = 1,
  qtnNetTypeJoinAck = 2,
  qtnNetTypeRideData = 3,
  qtnNetTypeSkuRidersShort = 4,
  qtnNetTypeSkuRidersLong = 5,
  qtnNetTypeWatch = 6,
  qtnNetTypeAllRidersShort = 7,
  qtnNetTypeAllRidersLong = 8,
  qtnNetTypeHello = 9,
};

// Rider-data packing. Values that do not fit are clamped to the field's
// range (a NaN packs as 0); rounding is to nearest, ties to even.
// Distance in metres to the 24-bit centimetre value (0..0xFFFFFF).
std::uint32_t qtnNetPackDistance(double aMetres) noexcept;
double qtnNetUnpackDistance(std::uint32_t aBits) noexcept;
// Speed in m/s to 16 bits of 0.002 m/s, two's complement for negative
// speeds (-65.536..65.534 m/s).
std::uint16_t qtnNetPackSpeed(double aSpeed) noexcept;
double qtnNetUnpackSpeed(std::uint16_t aBits) noexcept;
// Power in watts to the nearest whole watt (0..65535).
std::uint16_t qtnNetPackPower(double aWatts) noexcept;

// Packed state of one rider: the short form carries speed and distance
// (5 bytes), the long form adds the rider value and power (8 bytes).
struct TqtnNetRiderDataShort {
  std::uint16_t fSpeed = 0;     // qtnNetPackSpeed bits
  std::uint32_t fDistance = 0;  // 24-bit centimetres
  static constexpr std::size_t Size = 5;
  void Write(std::uint8_t* aDst) const noexcept;
  static TqtnNetRiderDataShort Read(const std::uint8_t* aSrc) noexcept;
  double Speed() const noexcept { return qtnNetUnpackSpeed(fSpeed); }
  double Distance() const noexcept { return qtnNetUnpackDistance(fDistance); }
  friend bool operator==(const TqtnNetRiderDataShort&, const TqtnNetRiderDataShort&) = default;
};

struct TqtnNetRiderDataLong {
  std::uint16_t fSpeed = 0;
  std::uint32_t fDistance = 0;
  std::uint8_t fValue = 0;
  std::uint16_t fPower = 0;
  static constexpr std::size_t Size = 8;
  // Packs a rider's speed (m/s), distance (m) and power (W).
  static TqtnNetRiderDataLong Pack(double aSpeed, double aDistance, double aPower,
                                   std::uint8_t aValue = 0) noexcept;
  void Write(std::uint8_t* aDst) const noexcept;
  static TqtnNetRiderDataLong Read(const std::uint8_t* aSrc) noexcept;
  double Speed() const noexcept { return qtnNetUnpackSpeed(fSpeed); }
  double Distance() const noexcept { return qtnNetUnpackDistance(fDistance); }
  friend bool operator==(const TqtnNetRiderDataLong&, const TqtnNetRiderDataLong&) = default;
};

struct TqtnNetPacketHeader {
  std::uint16_t fVersion = 0;
  std::array<std::uint8_t, 8> fMagic{};
  std::uint8_t fType = 0;
  std::uint32_t fSequence = 0;

  // Version 2, the magic and the type; the sequence is left to the sender.
  void Init(std::uint8_t aType) noexcept;
  // The magic matches and the type is 0..9.
  bool IsValid() const noexcept;
  bool VersionOk() const noexcept { return fVersion == qtnNetProtocolVersion; }
  // Size of this header's packet type; 0 for an unknown type.
  std::size_t PacketSize() const noexcept { return PacketSize(fType); }
  static std::size_t PacketSize(std::uint8_t aType) noexcept;

  void Write(std::uint8_t* aDst) const noexcept;
  // Reads the first 15 bytes; nothing when the datagram is shorter.
  static std::optional<TqtnNetPacketHeader> Read(std::span<const std::uint8_t> aData) noexcept;
};

// A received datagram of a known type whose length covers its packet size.
// Longer datagrams are accepted; the bytes beyond the size are ignored.
std::optional<TqtnNetPacketHeader> qtnNetCheckDatagram(std::span<const std::uint8_t> aData) noexcept;

// Type 0: a bare header.
struct TqtnNetBarePacket {
  TqtnNetPacketHeader fHeader;
  void Init() noexcept { fHeader.Init(qtnNetTypeBare); }
  TqtnNetBytes ToBytes() const;
  static std::optional<TqtnNetBarePacket> Parse(std::span<const std::uint8_t> aData) noexcept;
};

// Type 9: hello with one random byte.
struct TqtnNetHelloPacket {
  TqtnNetPacketHeader fHeader;
  std::uint8_t fRandom = 0;
  // Header type 9 and a byte drawn uniformly from 0..255.
  void Init();
  void Init(std::uint8_t aRandom) noexcept;
  TqtnNetBytes ToBytes() const;
  static std::optional<TqtnNetHelloPacket> Parse(std::span<const std::uint8_t> aData) noexcept;
};

// Types 1 (join, client to server) and 2 (join acknowledgement).
struct TqtnNetJoinPacket {
  TqtnNetPacketHeader fHeader;
  std::uint32_t fClientId = 0;
  void Init(std::uint32_t aClientId) noexcept;
  TqtnNetBytes ToBytes() const;
  static std::optional<TqtnNetJoinPacket> Parse(std::span<const std::uint8_t> aData) noexcept;
};

struct TqtnNetJoinAckPacket {
  TqtnNetPacketHeader fHeader;
  std::uint32_t fClientId = 0;
  void Init(std::uint32_t aClientId) noexcept;
  TqtnNetBytes ToBytes() const;
  static std::optional<TqtnNetJoinAckPacket> Parse(std::span<const std::uint8_t> aData) noexcept;
};

// Type 3: the rider's own state.
struct TqtnNetRideDataPacket {
  TqtnNetPacketHeader fHeader;
  std::uint32_t fClientId = 0;
  std::int32_t fSkuIndex = 0;
  TqtnNetRiderDataLong fData;
  std::uint8_t fFlag = 0;
  void Init(std::uint32_t aClientId, std::uint8_t aFlag) noexcept;
  TqtnNetBytes ToBytes() const;
  static std::optional<TqtnNetRideDataPacket> Parse(std::span<const std::uint8_t> aData) noexcept;
};

// Type 6: watch request.
struct TqtnNetWatchPacket {
  TqtnNetPacketHeader fHeader;
  std::uint32_t fClientId = 0;
  std::uint8_t fFlag = 0;
  void Init(std::uint32_t aClientId, std::uint8_t aFlag) noexcept;
  TqtnNetBytes ToBytes() const;
  static std::optional<TqtnNetWatchPacket> Parse(std::span<const std::uint8_t> aData) noexcept;
};

// Types 4 (short entries, at most 54) and 5 (long entries, at most 40): the
// riders on one route video. Short entries read with value and power 0.
struct TqtnNetSkuRidersPacket {
  struct TEntry {
    std::int32_t fClientId = 0;
    TqtnNetRiderDataLong fData;
    friend bool operator==(const TEntry&, const TEntry&) = default;
  };
  static constexpr std::size_t EntriesOffset = 22;
  static constexpr std::size_t ShortEntrySize = 9;
  static constexpr std::size_t LongEntrySize = 12;
  static constexpr std::size_t ShortCapacity = 54;
  static constexpr std::size_t LongCapacity = 40;

  TqtnNetPacketHeader fHeader;
  bool fLong = false;
  std::uint32_t fClientId = 0;
  std::int16_t fSkuIndex = 0;
  std::vector<TEntry> fEntries;

  void Init(bool aLong, std::uint32_t aClientId, std::int16_t aSkuIndex) noexcept;
  std::size_t Capacity() const noexcept { return fLong ? LongCapacity : ShortCapacity; }
  // Raises when there are more entries than fit.
  TqtnNetBytes ToBytes() const;
  static std::optional<TqtnNetSkuRidersPacket> Parse(std::span<const std::uint8_t> aData) noexcept;
};

// Types 7 (short entries, at most 44) and 8 (long entries, at most 35): the
// riders on every video.
struct TqtnNetAllRidersPacket {
  struct TEntry {
    std::int32_t fClientId = 0;
    std::int16_t fSkuIndex = 0;
    TqtnNetRiderDataLong fData;
    friend bool operator==(const TEntry&, const TEntry&) = default;
  };
  static constexpr std::size_t EntriesOffset = 20;
  static constexpr std::size_t ShortEntrySize = 11;
  static constexpr std::size_t LongEntrySize = 14;
  static constexpr std::size_t ShortCapacity = 44;
  static constexpr std::size_t LongCapacity = 35;

  TqtnNetPacketHeader fHeader;
  bool fLong = false;
  std::uint32_t fClientId = 0;
  std::vector<TEntry> fEntries;

  void Init(bool aLong, std::uint32_t aClientId) noexcept;
  std::size_t Capacity() const noexcept { return fLong ? LongCapacity : ShortCapacity; }
  TqtnNetBytes ToBytes() const;
  static std::optional<TqtnNetAllRidersPacket> Parse(std::span<const std::uint8_t> aData) noexcept;
};

}  // namespace qtn

/*
 * Builds and parses the race protocol's fixed-size datagrams. Each packet struct's ToBytes gets a
 * zero-filled buffer of its type's table size from Start, which also writes the 15-byte header.
 * ToBytes then stores the body fields at fixed offsets from byte 15. Parse works the other way: it
 * first passes the datagram through qtnNetCheckDatagram, so every fixed offset it then reads lies
 * within the checked length. Rider state travels as the integers made by the Pack functions and is
 * widened back by the Unpack ones. In the rider-list packets, fLong picks both the entry form and
 * the packet type.
 */
#include "ridedata/race/race_packets.h"

#include <cmath>
#include <random>
#include <stdexcept>

#include "support/io/byte_order.h"

namespace qtn {
namespace {

// Stores the low 24 bits little-endian and drops bits 24 and up, so callers keep values within
// 0xFFFFFF, as qtnNetPackDistance does.
void Put24(std::uint8_t* aDst, std::uint32_t aValue) noexcept {
  aDst[0] = static_cast<std::uint8_t>(aValue);
  aDst[1] = static_cast<std::uint8_t>(aValue >> 8);
  aDst[2] = static_cast<std::uint8_t>(aValue >> 16);
}
std::uint32_t Get24(const std::uint8_t* aSrc) noexcept {
  return static_cast<std::uint32_t>(aSrc[0]) | (static_cast<std::uint32_t>(aSrc[1]) << 8) |
         (static_cast<std::uint32_t>(aSrc[2]) << 16);
}

// Nearest integer (ties to even) clamped to lo..hi; NaN gives 0.
long long RoundClamp(double aValue, long long aLo, long long aHi) noexcept {
  if (std::isnan(aValue)) return 0;
  // nearbyint follows the current floating-point rounding mode, which by default rounds 2.5 to 2
  // and 3.5 to 4. Comparing as doubles before the cast keeps out-of-range values, infinities
  // included, away from the integer conversion.
  const double r = std::nearbyint(aValue);
  if (r <= static_cast<double>(aLo)) return aLo;
  if (r >= static_cast<double>(aHi)) return aHi;
  return static_cast<long long>(r);
}

// A packet buffer of the type's size with the header written.
TqtnNetBytes Start(const TqtnNetPacketHeader& aHeader, std::uint8_t aType) {
  // Body bytes start as zeros, so any field a packet does not write is sent as 0.
  TqtnNetBytes bytes(TqtnNetPacketHeader::PacketSize(aType), 0);
  TqtnNetPacketHeader header = aHeader;
  // The type argument overrides whatever type the caller's header holds, so the buffer size and
  // the written type agree.
  header.fType = aType;
  header.Write(bytes.data());
  return bytes;
}

// A rider-list entry's rider data: the long form whole, or only speed and distance in the short form.
void WriteRiderData(std::uint8_t* aDst, const TqtnNetRiderDataLong& aData, bool aLong) noexcept {
  if (aLong) {
    aData.Write(aDst);
  } else {
    // Value and power are dropped, so the entry's rider data takes 5 bytes instead of 8.
    TqtnNetRiderDataShort{aData.fSpeed, aData.fDistance}.Write(aDst);
  }
}
TqtnNetRiderDataLong ReadRiderData(const std::uint8_t* aSrc, bool aLong) noexcept {
  if (aLong) return TqtnNetRiderDataLong::Read(aSrc);
  const auto data = TqtnNetRiderDataShort::Read(aSrc);
  // The short form carries no value or power, so both read back as 0.
  return {data.fSpeed, data.fDistance, 0, 0};
}

// Header of a datagram of exactly one of the given types.
std::optional<TqtnNetPacketHeader> Expect(std::span<const std::uint8_t> aData, std::uint8_t aType) noexcept {
  // qtnNetCheckDatagram has already checked that the length covers the packet size of the header's
  // type. Matching the type then makes that size the one the caller reads from.
  auto header = qtnNetCheckDatagram(aData);
  if (!header || header->fType != aType) return std::nullopt;
  return header;
}

}  // namespace

std::uint32_t qtnNetPackDistance(double aMetres) noexcept {
  // Works in whole centimetres. For example, 12.345 m gives 1234.5, which rounds to 1234 and
  // unpacks as 12.34 m. Negative distances pack as 0, and anything past 167772.15 m packs as
  // 0xFFFFFF.
  return static_cast<std::uint32_t>(RoundClamp(aMetres * 100.0, 0, 0xFFFFFF));
}
// The mask ignores any high byte, matching the 24 bits Put24 writes.
double qtnNetUnpackDistance(std::uint32_t aBits) noexcept { return (aBits & 0xFFFFFFu) * 0.01; }

std::uint16_t qtnNetPackSpeed(double aSpeed) noexcept {
  // Works in units of 0.002 m/s: 10 m/s packs as 5000, and -1 m/s rounds to -500, whose 16-bit
  // two's complement is 65036. Casting through int16_t keeps that bit pattern.
  return static_cast<std::uint16_t>(static_cast<std::int16_t>(RoundClamp(aSpeed * 500.0, -32768, 32767)));
}
// Reading the bits as int16_t restores the sign: 65036 becomes -500, and -500 times 0.002 gives
// -1.0 m/s.
double qtnNetUnpackSpeed(std::uint16_t aBits) noexcept { return static_cast<std::int16_t>(aBits) * 0.002; }

std::uint16_t qtnNetPackPower(double aWatts) noexcept {
  // Negative power packs as 0.
  return static_cast<std::uint16_t>(RoundClamp(aWatts, 0, 65535));
}

// Speed sits at bytes 0-1 and the 24-bit distance at 2-4, five bytes in all.
void TqtnNetRiderDataShort::Write(std::uint8_t* aDst) const noexcept {
  yrn::yrnPutLe<std::uint16_t>(aDst, fSpeed);
  Put24(aDst + 2, fDistance);
}
TqtnNetRiderDataShort TqtnNetRiderDataShort::Read(const std::uint8_t* aSrc) noexcept {
  return {yrn::yrnGetLe<std::uint16_t>(aSrc), Get24(aSrc + 2)};
}

TqtnNetRiderDataLong TqtnNetRiderDataLong::Pack(double aSpeed, double aDistance, double aPower,
                                                std::uint8_t aValue) noexcept {
  return {qtnNetPackSpeed(aSpeed), qtnNetPackDistance(aDistance), aValue, qtnNetPackPower(aPower)};
}
// The first five bytes match the short form. The value follows at byte 5 and power at 6-7.
void TqtnNetRiderDataLong::Write(std::uint8_t* aDst) const noexcept {
  yrn::yrnPutLe<std::uint16_t>(aDst, fSpeed);
  Put24(aDst + 2, fDistance);
  aDst[5] = fValue;
  yrn::yrnPutLe<std::uint16_t>(aDst + 6, fPower);
}
TqtnNetRiderDataLong TqtnNetRiderDataLong::Read(const std::uint8_t* aSrc) noexcept {
  return {yrn::yrnGetLe<std::uint16_t>(aSrc), Get24(aSrc + 2), aSrc[5], yrn::yrnGetLe<std::uint16_t>(aSrc + 6)};
}

// fSequence is left untouched and keeps whatever the object held.
void TqtnNetPacketHeader::Init(std::uint8_t aType) noexcept {
  fVersion = qtnNetProtocolVersion;
  fMagic = qtnNetProtocolMagic;
  fType = aType;
}

// The version is not checked here because VersionOk is separate, so a datagram of another version
// still passes qtnNetCheckDatagram.
bool TqtnNetPacketHeader::IsValid() const noexcept { return fMagic == qtnNetProtocolMagic && fType <= 9; }

std::size_t TqtnNetPacketHeader::PacketSize(std::uint8_t aType) noexcept {
  // Each size is the header plus the type's body. For example, 32 = 15 + client id 4 + SKU index 4
  // + rider data 8 + flag 1, and 508 = 22 + 54 short entries of 9 bytes.
  static constexpr std::size_t kSizes[10] = {15, 19, 19, 32, 508, 502, 20, 504, 510, 16};
  return aType < 10 ? kSizes[aType] : 0;
}

void TqtnNetPacketHeader::Write(std::uint8_t* aDst) const noexcept {
  // Version goes at bytes 0-1, magic at 2-9, type at 10 and sequence at 11-14.
  yrn::yrnPutLe<std::uint16_t>(aDst, fVersion);
  for (std::size_t i = 0; i < 8; ++i) aDst[2 + i] = fMagic[i];
  aDst[10] = fType;
  yrn::yrnPutLe<std::uint32_t>(aDst + 11, fSequence);
}

std::optional<TqtnNetPacketHeader> TqtnNetPacketHeader::Read(std::span<const std::uint8_t> aData) noexcept {
  // Magic and type are not checked here, so a header comes back from any 15 bytes;
  // qtnNetCheckDatagram does the validation.
  if (aData.size() < qtnNetHeaderSize) return std::nullopt;
  TqtnNetPacketHeader header;
  header.fVersion = yrn::yrnGetLe<std::uint16_t>(aData.data());
  for (std::size_t i = 0; i < 8; ++i) header.fMagic[i] = aData[2 + i];
  header.fType = aData[10];
  header.fSequence = yrn::yrnGetLe<std::uint32_t>(aData.data() + 11);
  return header;
}

std::optional<TqtnNetPacketHeader> qtnNetCheckDatagram(std::span<const std::uint8_t> aData) noexcept {
  auto header = TqtnNetPacketHeader::Read(aData);
  // Validity is checked first because it bounds the type to 0..9, so PacketSize below returns a
  // table size rather than 0.
  if (!header || !header->IsValid()) return std::nullopt;
  // For example, a 20-byte datagram claiming type 3 (32 bytes) is refused here. This check is what
  // lets each Parse read its fields at fixed offsets with no length check of its own.
  if (aData.size() < header->PacketSize()) return std::nullopt;
  return header;
}

TqtnNetBytes TqtnNetBarePacket::ToBytes() const { return Start(fHeader, qtnNetTypeBare); }
std::optional<TqtnNetBarePacket> TqtnNetBarePacket::Parse(std::span<const std::uint8_t> aData) noexcept {
  auto header = Expect(aData, qtnNetTypeBare);
  if (!header) return std::nullopt;
  return TqtnNetBarePacket{*header};
}

void TqtnNetHelloPacket::Init() {
  // Each thread gets one generator, seeded once from random_device on its first use there, so
  // concurrent callers share no generator state.
  static thread_local std::mt19937 engine{std::random_device{}()};
  Init(static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(engine)));
}
void TqtnNetHelloPacket::Init(std::uint8_t aRandom) noexcept {
  fHeader.Init(qtnNetTypeHello);
  fRandom = aRandom;
}
TqtnNetBytes TqtnNetHelloPacket::ToBytes() const {
  TqtnNetBytes bytes = Start(fHeader, qtnNetTypeHello);
  // The only body byte sits right after the header, making the 16-byte Hello packet.
  bytes[15] = fRandom;
  return bytes;
}
std::optional<TqtnNetHelloPacket> TqtnNetHelloPacket::Parse(std::span<const std::uint8_t> aData) noexcept {
  auto header = Expect(aData, qtnNetTypeHello);
  if (!header) return std::nullopt;
  return TqtnNetHelloPacket{*header, aData[15]};
}

void TqtnNetJoinPacket::Init(std::uint32_t aClientId) noexcept {
  fHeader.Init(qtnNetTypeJoin);
  fClientId = aClientId;
}
TqtnNetBytes TqtnNetJoinPacket::ToBytes() const {
  TqtnNetBytes bytes = Start(fHeader, qtnNetTypeJoin);
  // The client id fills bytes 15-18 of the 19-byte packet.
  yrn::yrnPutLe<std::uint32_t>(&bytes[15], fClientId);
  return bytes;
}
std::optional<TqtnNetJoinPacket> TqtnNetJoinPacket::Parse(std::span<const std::uint8_t> aData) noexcept {
  auto header = Expect(aData, qtnNetTypeJoin);
  if (!header) return std::nullopt;
  return TqtnNetJoinPacket{*header, yrn::yrnGetLe<std::uint32_t>(&aData[15])};
}

void TqtnNetJoinAckPacket::Init(std::uint32_t aClientId) noexcept {
  fHeader.Init(qtnNetTypeJoinAck);
  fClientId = aClientId;
}
TqtnNetBytes TqtnNetJoinAckPacket::ToBytes() const {
  TqtnNetBytes bytes = Start(fHeader, qtnNetTypeJoinAck);
  yrn::yrnPutLe<std::uint32_t>(&bytes[15], fClientId);
  return bytes;
}
std::optional<TqtnNetJoinAckPacket> TqtnNetJoinAckPacket::Parse(std::span<const std::uint8_t> aData) noexcept {
  auto header = Expect(aData, qtnNetTypeJoinAck);
  if (!header) return std::nullopt;
  return TqtnNetJoinAckPacket{*header, yrn::yrnGetLe<std::uint32_t>(&aData[15])};
}

void TqtnNetRideDataPacket::Init(std::uint32_t aClientId, std::uint8_t aFlag) noexcept {
  fHeader.Init(qtnNetTypeRideData);
  fClientId = aClientId;
  fFlag = aFlag;
}
TqtnNetBytes TqtnNetRideDataPacket::ToBytes() const {
  TqtnNetBytes bytes = Start(fHeader, qtnNetTypeRideData);
  yrn::yrnPutLe<std::uint32_t>(&bytes[15], fClientId);
  // The signed SKU index is sent as its 32-bit two's complement pattern, and Parse casts it back,
  // so -1 round-trips through 0xFFFFFFFF.
  yrn::yrnPutLe<std::uint32_t>(&bytes[19], static_cast<std::uint32_t>(fSkuIndex));
  // Long-form rider data fills bytes 23-30, and the flag takes byte 31, the last of the 32.
  fData.Write(&bytes[23]);
  bytes[31] = fFlag;
  return bytes;
}
std::optional<TqtnNetRideDataPacket> TqtnNetRideDataPacket::Parse(std::span<const std::uint8_t> aData) noexcept {
  auto header = Expect(aData, qtnNetTypeRideData);
  if (!header) return std::nullopt;
  TqtnNetRideDataPacket packet;
  packet.fHeader = *header;
  packet.fClientId = yrn::yrnGetLe<std::uint32_t>(&aData[15]);
  packet.fSkuIndex = static_cast<std::int32_t>(yrn::yrnGetLe<std::uint32_t>(&aData[19]));
  packet.fData = TqtnNetRiderDataLong::Read(&aData[23]);
  packet.fFlag = aData[31];
  return packet;
}

void TqtnNetWatchPacket::Init(std::uint32_t aClientId, std::uint8_t aFlag) noexcept {
  fHeader.Init(qtnNetTypeWatch);
  fClientId = aClientId;
  fFlag = aFlag;
}
TqtnNetBytes TqtnNetWatchPacket::ToBytes() const {
  TqtnNetBytes bytes = Start(fHeader, qtnNetTypeWatch);
  yrn::yrnPutLe<std::uint32_t>(&bytes[15], fClientId);
  bytes[19] = fFlag;
  return bytes;
}
std::optional<TqtnNetWatchPacket> TqtnNetWatchPacket::Parse(std::span<const std::uint8_t> aData) noexcept {
  auto header = Expect(aData, qtnNetTypeWatch);
  if (!header) return std::nullopt;
  return TqtnNetWatchPacket{*header, yrn::yrnGetLe<std::uint32_t>(&aData[15]), aData[19]};
}

void TqtnNetSkuRidersPacket::Init(bool aLong, std::uint32_t aClientId, std::int16_t aSkuIndex) noexcept {
  // Sets fLong together with the header type and empties the entry list, so a reused packet starts
  // with no entries.
  fLong = aLong;
  fHeader.Init(aLong ? qtnNetTypeSkuRidersLong : qtnNetTypeSkuRidersShort);
  fClientId = aClientId;
  fSkuIndex = aSkuIndex;
  fEntries.clear();
}
TqtnNetBytes TqtnNetSkuRidersPacket::ToBytes() const {
  // Checked before anything is written, because entries beyond the capacity would run past the
  // fixed packet size.
  if (fEntries.size() > Capacity()) throw std::runtime_error("TqtnNetSkuRidersPacket: too many entries");
  // The type comes from fLong, not fHeader.fType, so the buffer size always fits the entry form
  // being written.
  const std::uint8_t type = fLong ? qtnNetTypeSkuRidersLong : qtnNetTypeSkuRidersShort;
  TqtnNetBytes bytes = Start(fHeader, type);
  yrn::yrnPutLe<std::uint32_t>(&bytes[15], fClientId);
  yrn::yrnPutLe<std::uint16_t>(&bytes[19], static_cast<std::uint16_t>(fSkuIndex));
  // The count goes in byte 21; the SKU index sits at bytes 19-20 as a 16-bit two's complement
  // value.
  bytes[21] = static_cast<std::uint8_t>(fEntries.size());
  const std::size_t size = fLong ? LongEntrySize : ShortEntrySize;
  for (std::size_t i = 0; i < fEntries.size(); ++i) {
    // In the long form, entry i starts at 22 + 12*i, so entry 39 ends at byte 502, the type 5
    // packet size.
    std::uint8_t* entry = &bytes[EntriesOffset + size * i];
    yrn::yrnPutLe<std::uint32_t>(entry, static_cast<std::uint32_t>(fEntries[i].fClientId));
    // Each entry is the 4-byte client id followed by 5 or 8 bytes of rider data.
    WriteRiderData(entry + 4, fEntries[i].fData, fLong);
  }
  return bytes;
}
std::optional<TqtnNetSkuRidersPacket> TqtnNetSkuRidersPacket::Parse(std::span<const std::uint8_t> aData) noexcept {
  auto header = qtnNetCheckDatagram(aData);
  // Both entry forms are accepted, and the type seen decides fLong.
  if (!header || (header->fType != qtnNetTypeSkuRidersShort && header->fType != qtnNetTypeSkuRidersLong)) {
    return std::nullopt;
  }
  TqtnNetSkuRidersPacket packet;
  packet.fHeader = *header;
  packet.fLong = header->fType == qtnNetTypeSkuRidersLong;
  packet.fClientId = yrn::yrnGetLe<std::uint32_t>(&aData[15]);
  packet.fSkuIndex = static_cast<std::int16_t>(yrn::yrnGetLe<std::uint16_t>(&aData[19]));
  const std::size_t count = aData[21];
  // The count byte can hold up to 255. Refusing anything above capacity keeps every entry read
  // inside the length qtnNetCheckDatagram checked.
  if (count > packet.Capacity()) return std::nullopt;
  const std::size_t size = packet.fLong ? LongEntrySize : ShortEntrySize;
  packet.fEntries.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = &aData[EntriesOffset + size * i];
    packet.fEntries[i].fClientId = static_cast<std::int32_t>(yrn::yrnGetLe<std::uint32_t>(entry));
    packet.fEntries[i].fData = ReadRiderData(entry + 4, packet.fLong);
  }
  return packet;
}

void TqtnNetAllRidersPacket::Init(bool aLong, std::uint32_t aClientId) noexcept {
  fLong = aLong;
  fHeader.Init(aLong ? qtnNetTypeAllRidersLong : qtnNetTypeAllRidersShort);
  fClientId = aClientId;
  fEntries.clear();
}
TqtnNetBytes TqtnNetAllRidersPacket::ToBytes() const {
  if (fEntries.size() > Capacity()) throw std::runtime_error("TqtnNetAllRidersPacket: too many entries");
  const std::uint8_t type = fLong ? qtnNetTypeAllRidersLong : qtnNetTypeAllRidersShort;
  TqtnNetBytes bytes = Start(fHeader, type);
  yrn::yrnPutLe<std::uint32_t>(&bytes[15], fClientId);
  // The count goes in byte 19, right after the client id; this packet has no packet-level SKU
  // index.
  bytes[19] = static_cast<std::uint8_t>(fEntries.size());
  const std::size_t size = fLong ? LongEntrySize : ShortEntrySize;
  for (std::size_t i = 0; i < fEntries.size(); ++i) {
    // Each entry holds the client id, a 16-bit SKU index at +4 and rider data at +6, so entries
    // take 11 or 14 bytes. Thirty-five long entries end at 20 + 490 = 510.
    std::uint8_t* entry = &bytes[EntriesOffset + size * i];
    yrn::yrnPutLe<std::uint32_t>(entry, static_cast<std::uint32_t>(fEntries[i].fClientId));
    yrn::yrnPutLe<std::uint16_t>(entry + 4, static_cast<std::uint16_t>(fEntries[i].fSkuIndex));
    WriteRiderData(entry + 6, fEntries[i].fData, fLong);
  }
  return bytes;
}
std::optional<TqtnNetAllRidersPacket> TqtnNetAllRidersPacket::Parse(std::span<const std::uint8_t> aData) noexcept {
  auto header = qtnNetCheckDatagram(aData);
  if (!header || (header->fType != qtnNetTypeAllRidersShort && header->fType != qtnNetTypeAllRidersLong)) {
    return std::nullopt;
  }
  TqtnNetAllRidersPacket packet;
  packet.fHeader = *header;
  packet.fLong = header->fType == qtnNetTypeAllRidersLong;
  packet.fClientId = yrn::yrnGetLe<std::uint32_t>(&aData[15]);
  const std::size_t count = aData[19];
  // Uses the same bound as the SKU list, since a count above capacity would run past the checked
  // packet size.
  if (count > packet.Capacity()) return std::nullopt;
  const std::size_t size = packet.fLong ? LongEntrySize : ShortEntrySize;
  packet.fEntries.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = &aData[EntriesOffset + size * i];
    packet.fEntries[i].fClientId = static_cast<std::int32_t>(yrn::yrnGetLe<std::uint32_t>(entry));
    packet.fEntries[i].fSkuIndex = static_cast<std::int16_t>(yrn::yrnGetLe<std::uint16_t>(entry + 4));
    packet.fEntries[i].fData = ReadRiderData(entry + 6, packet.fLong);
  }
  return packet;
}

}  // namespace qtn

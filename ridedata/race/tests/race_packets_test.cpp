/*
 * Checks the race wire format byte for byte. It covers the fixed size of each packet type and the
 * 15-byte header with its validity and version checks. It covers how speed, distance and power are
 * packed, rounded and clamped. It round-trips each packet type against hand-written fixtures,
 * which Header, Cat and PadTo build. It also checks that datagrams that are short, of the wrong
 * type or overfull are rejected.
 */
#include "ridedata/race/race_packets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qtn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Header bytes written out from the layout: version, magic, type, sequence.
Bytes Header(std::uint8_t aType, std::uint32_t aSeq = 0) {
  // Byte 0 is the version, which Read accepts as valid even when it is not 2. Byte 10 is the type.
  // Bytes 11..14 hold the sequence with the lowest byte first, so 0x01020304 becomes 04 03 02 01.
  return {0x02, 0x00, 0x46, 0x82, 0x37, 0x04, 0x89, 0x71, 0x49, 0x18, aType,
          static_cast<std::uint8_t>(aSeq), static_cast<std::uint8_t>(aSeq >> 8),
          static_cast<std::uint8_t>(aSeq >> 16), static_cast<std::uint8_t>(aSeq >> 24)};
}
// Takes the first vector by value so that fixtures can be built by chaining calls.
Bytes Cat(Bytes aA, const Bytes& aB) {
  aA.insert(aA.end(), aB.begin(), aB.end());
  return aA;
}
// Zero-fills up to the packet size. Entry slots past the count stay zero, and ToBytes must emit
// the same zeros.
Bytes PadTo(Bytes aBytes, std::size_t aSize) {
  aBytes.resize(aSize, 0);
  return aBytes;
}

TEST(RacePackets, PacketSizes) {
  // Indexed by type 0..9. Type 10 has no packet, so its size is 0.
  const std::size_t sizes[] = {15, 19, 19, 32, 508, 502, 20, 504, 510, 16};
  for (std::uint8_t t = 0; t < 10; ++t) EXPECT_EQ(TqtnNetPacketHeader::PacketSize(t), sizes[t]);
  EXPECT_EQ(TqtnNetPacketHeader::PacketSize(10), 0u);
  // The entry capacities fill the packets exactly.
  EXPECT_EQ(22 + 9 * 54, 508);
  // Each SKU list prefix is 22 bytes: the header, a 4-byte client id, a 2-byte SKU and a 1-byte
  // count. Each all-riders prefix is 20 bytes: the header, the client id and the count. A short
  // SKU entry is 9 bytes (id, speed, distance) and a long one 12 bytes. The all-riders entries add
  // a 2-byte SKU, giving 11 and 14 bytes.
  EXPECT_EQ(22 + 12 * 40, 502);
  EXPECT_EQ(20 + 11 * 44, 504);
  EXPECT_EQ(20 + 14 * 35, 510);
}

TEST(RacePackets, HeaderValidity) {
  TqtnNetPacketHeader header;
  header.Init(3);
  header.fSequence = 0x01020304;
  Bytes bytes(15);
  header.Write(bytes.data());
  EXPECT_EQ(bytes, Header(3, 0x01020304));
  EXPECT_TRUE(header.IsValid());
  EXPECT_TRUE(header.VersionOk());

  Bytes wrongMagic = Header(3);
  // Changing the magic, or using a type without a size, makes the header invalid. A wrong version
  // only fails VersionOk.
  wrongMagic[9] ^= 1;
  EXPECT_FALSE(TqtnNetPacketHeader::Read(wrongMagic)->IsValid());
  EXPECT_FALSE(TqtnNetPacketHeader::Read(Header(10))->IsValid());
  Bytes version3 = Header(9);
  version3[0] = 3;
  const auto read = TqtnNetPacketHeader::Read(version3);
  EXPECT_TRUE(read->IsValid());
  EXPECT_FALSE(read->VersionOk());
  EXPECT_FALSE(TqtnNetPacketHeader::Read(Bytes(14, 0)).has_value());
}

TEST(RacePackets, RiderDataPacking) {
  // Distance is stored in hundredths of a metre in 24 bits, so 167772.15 m gives 16777215 =
  // 0xFFFFFF. Ties round to even: 0.5 rounds to 0 and 1.5 to 2.
  EXPECT_EQ(qtnNetPackDistance(167772.15), 0xFFFFFFu);
  EXPECT_EQ(qtnNetPackDistance(0.004), 0u);
  EXPECT_EQ(qtnNetPackDistance(0.005), 0u);  // ties to even
  EXPECT_EQ(qtnNetPackDistance(0.015), 2u);
  // Speed is stored in 1/500 m/s as a signed 16-bit value, so -1 m/s gives -500 = 0xFE0C.
  EXPECT_EQ(qtnNetPackSpeed(-1.0), 0xFE0Cu);
  EXPECT_DOUBLE_EQ(qtnNetUnpackSpeed(0xFE0C), -1.0);
  EXPECT_DOUBLE_EQ(qtnNetUnpackDistance(0xFFFFFF), 167772.15);
  // Out-of-range values clamp instead of wrapping.
  EXPECT_EQ(qtnNetPackDistance(167772.16), 0xFFFFFFu);
  EXPECT_EQ(qtnNetPackDistance(1e9), 0xFFFFFFu);
  EXPECT_EQ(qtnNetPackDistance(-5.0), 0u);
  // 70 m/s would be 35000, which is beyond the int16 range, so it clamps to 0x7FFF. The negative
  // case clamps to 0x8000, and NaN packs as 0.
  EXPECT_EQ(qtnNetPackSpeed(70.0), 0x7FFFu);
  EXPECT_EQ(qtnNetPackSpeed(-70.0), 0x8000u);
  EXPECT_EQ(qtnNetPackSpeed(std::numeric_limits<double>::quiet_NaN()), 0u);
  // Power is rounded to whole watts and clamped to 0..65535.
  EXPECT_EQ(qtnNetPackPower(70000.0), 65535u);
  EXPECT_EQ(qtnNetPackPower(-3.0), 0u);
  EXPECT_EQ(qtnNetPackPower(250.4), 250u);
}

TEST(RacePackets, SmallPackets) {
  TqtnNetBarePacket bare;
  bare.Init();
  // A type 0 packet is the header alone.
  EXPECT_EQ(bare.ToBytes(), Header(0));

  TqtnNetHelloPacket hello;
  hello.Init(0xAB);
  EXPECT_EQ(hello.ToBytes(), Cat(Header(9), {0xAB}));
  EXPECT_EQ(TqtnNetHelloPacket::Parse(Cat(Header(9), {0x07}))->fRandom, 0x07);

  TqtnNetJoinPacket join;
  join.Init(0x11223344);
  EXPECT_EQ(join.ToBytes(), Cat(Header(1), {0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(TqtnNetJoinPacket::Parse(Cat(Header(1), {0x44, 0x33, 0x22, 0x11}))->fClientId, 0x11223344u);

  TqtnNetJoinAckPacket ack;
  ack.Init(7);
  EXPECT_EQ(ack.ToBytes(), Cat(Header(2), {7, 0, 0, 0}));
  // The sequence read from the header is kept on the parsed packet.
  EXPECT_EQ(TqtnNetJoinAckPacket::Parse(Cat(Header(2, 99), {7, 0, 0, 0}))->fHeader.fSequence, 99u);

  TqtnNetWatchPacket watch;
  watch.Init(0x0A0B0C0D, 1);
  EXPECT_EQ(watch.ToBytes(), Cat(Header(6), {0x0D, 0x0C, 0x0B, 0x0A, 0x01}));
  EXPECT_EQ(TqtnNetWatchPacket::Parse(Cat(Header(6), {0x0D, 0x0C, 0x0B, 0x0A, 0x01}))->fFlag, 1);
}

TEST(RacePackets, RideData) {
  // client 0x01020304, SKU 169, speed 10 m/s (5000 = 0x1388),
  // distance 1234.56 m (123456 = 0x01E240), value 0, power 250 W, flag 2.
  const Bytes fixture = Cat(Header(3), {0x04, 0x03, 0x02, 0x01, 0xA9, 0x00, 0x00, 0x00, 0x88, 0x13, 0x40, 0xE2,
                                        0x01, 0x00, 0xFA, 0x00, 0x02});
  // After the header come the client id (4 bytes), the SKU index (4 bytes) and the speed (2). Then
  // come the distance (3), the value (1), the power (2) and the flag (1), giving 15 + 17 = 32
  // bytes.
  ASSERT_EQ(fixture.size(), 32u);
  TqtnNetRideDataPacket packet;
  packet.Init(0x01020304, 2);
  packet.fSkuIndex = 169;
  // Pack is given no value here, and the fixture's value byte is 0.
  packet.fData = TqtnNetRiderDataLong::Pack(10.0, 1234.56, 250.0);
  EXPECT_EQ(packet.ToBytes(), fixture);

  const auto parsed = TqtnNetRideDataPacket::Parse(fixture);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->fClientId, 0x01020304u);
  EXPECT_EQ(parsed->fSkuIndex, 169);
  EXPECT_DOUBLE_EQ(parsed->fData.Speed(), 10.0);
  EXPECT_NEAR(parsed->fData.Distance(), 1234.56, 1e-9);
  EXPECT_EQ(parsed->fData.fPower, 250);
  EXPECT_EQ(parsed->fFlag, 2);
  // A SKU index of -1 travels as all ones.
  Bytes negative = fixture;
  // Bytes 19..22 are the 4-byte SKU index field, read as signed.
  negative[19] = negative[20] = negative[21] = negative[22] = 0xFF;
  EXPECT_EQ(TqtnNetRideDataPacket::Parse(negative)->fSkuIndex, -1);
}

TEST(RacePackets, SkuRidersShortAndLong) {
  // Type 4: addressed client 5, SKU 0xFFFE (-2 as int16), two entries.
  Bytes shortFixture = Cat(Header(4), {0x05, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0x02});
  // 0xFE0C is -500, which is -1 m/s. 0x000064 is 100 hundredths, which is 1 m.
  shortFixture = Cat(shortFixture, {0x0A, 0x00, 0x00, 0x00, 0x0C, 0xFE, 0x64, 0x00, 0x00});  // id 10, -1 m/s, 1 m
  shortFixture = Cat(shortFixture, {0xFF, 0xFF, 0xFF, 0xFF, 0xF4, 0x01, 0xFF, 0xFF, 0xFF});  // id -1, 1 m/s, max
  shortFixture = PadTo(shortFixture, 508);
  const auto s = TqtnNetSkuRidersPacket::Parse(shortFixture);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->fLong);
  EXPECT_EQ(s->fClientId, 5u);
  EXPECT_EQ(s->fSkuIndex, -2);
  ASSERT_EQ(s->fEntries.size(), 2u);
  EXPECT_EQ(s->fEntries[0].fClientId, 10);
  EXPECT_DOUBLE_EQ(s->fEntries[0].fData.Speed(), -1.0);
  EXPECT_DOUBLE_EQ(s->fEntries[0].fData.Distance(), 1.0);
  EXPECT_EQ(s->fEntries[1].fClientId, -1);
  EXPECT_EQ(s->fEntries[1].fData.fDistance, 0xFFFFFFu);
  // The round trip must reproduce the zero padding too.
  EXPECT_EQ(s->ToBytes(), shortFixture);

  // Type 5: one long entry: id 0x100, SKU data 2 m/s, 5 m, value 77, power 300.
  Bytes longFixture = Cat(Header(5), {0x05, 0x00, 0x00, 0x00, 0xA9, 0x00, 0x01});
  // The entry holds id 0x100, speed 1000 (2 m/s), distance 500 (5 m), value 0x4D = 77 and power
  // 0x012C = 300. The raw struct order is speed, distance, value, power.
  longFixture = Cat(longFixture, {0x00, 0x01, 0x00, 0x00, 0xE8, 0x03, 0xF4, 0x01, 0x00, 0x4D, 0x2C, 0x01});
  longFixture = PadTo(longFixture, 502);
  const auto l = TqtnNetSkuRidersPacket::Parse(longFixture);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->fLong);
  ASSERT_EQ(l->fEntries.size(), 1u);
  EXPECT_EQ(l->fEntries[0].fClientId, 0x100);
  EXPECT_EQ(l->fEntries[0].fData, (TqtnNetRiderDataLong{1000, 500, 77, 300}));
  EXPECT_EQ(l->ToBytes(), longFixture);

  TqtnNetSkuRidersPacket built;
  // The arguments are: long entries, addressed client 5, SKU 169 (0xA9).
  built.Init(true, 5, 169);
  built.fEntries.push_back({0x100, {1000, 500, 77, 300}});
  EXPECT_EQ(built.ToBytes(), longFixture);
}

TEST(RacePackets, AllRidersShortAndLong) {
  Bytes shortFixture = Cat(Header(7), {0x09, 0x00, 0x00, 0x00, 0x01});
  // Each entry holds id 3, SKU 0x7FA0 = 32672, speed 0x1388 = 10 m/s and distance 0x002710 = 100
  // m.
  shortFixture = Cat(shortFixture, {0x03, 0x00, 0x00, 0x00, 0xA0, 0x7F, 0x88, 0x13, 0x10, 0x27, 0x00});
  shortFixture = PadTo(shortFixture, 504);
  const auto s = TqtnNetAllRidersPacket::Parse(shortFixture);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->fEntries.size(), 1u);
  EXPECT_EQ(s->fEntries[0].fClientId, 3);
  EXPECT_EQ(s->fEntries[0].fSkuIndex, 32672);
  EXPECT_DOUBLE_EQ(s->fEntries[0].fData.Speed(), 10.0);
  EXPECT_DOUBLE_EQ(s->fEntries[0].fData.Distance(), 100.0);
  EXPECT_EQ(s->ToBytes(), shortFixture);

  Bytes longFixture = Cat(Header(8), {0x09, 0x00, 0x00, 0x00, 0x02});
  longFixture = Cat(longFixture, {0x03, 0x00, 0x00, 0x00, 0xA9, 0x00, 0x88, 0x13, 0x10, 0x27, 0x00, 0x01, 0xC8, 0x00});
  // A second entry with SKU 0xAA = 170 and all-zero rider data.
  longFixture = Cat(longFixture, {0x04, 0x00, 0x00, 0x00, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  longFixture = PadTo(longFixture, 510);
  const auto l = TqtnNetAllRidersPacket::Parse(longFixture);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->fEntries.size(), 2u);
  EXPECT_EQ(l->fEntries[0].fData, (TqtnNetRiderDataLong{5000, 10000, 1, 200}));
  EXPECT_EQ(l->fEntries[1].fSkuIndex, 170);
  EXPECT_EQ(l->ToBytes(), longFixture);
}

TEST(RacePackets, MalformedDatagramsAreRejected) {
  // Shorter than the type's size.
  EXPECT_FALSE(TqtnNetJoinPacket::Parse(Cat(Header(1), {1, 2, 3})));
  // One byte short of the 32-byte ride data packet.
  EXPECT_FALSE(TqtnNetRideDataPacket::Parse(PadTo(Header(3), 31)));
  EXPECT_FALSE(TqtnNetSkuRidersPacket::Parse(PadTo(Header(4), 507)));
  EXPECT_FALSE(TqtnNetAllRidersPacket::Parse(PadTo(Header(8), 509)));
  // Another type than the one asked for.
  EXPECT_FALSE(TqtnNetJoinAckPacket::Parse(Cat(Header(1), {1, 0, 0, 0})));
  // More entries than fit.
  struct Case {
    std::uint8_t type;
    std::size_t countOffset;
    std::uint8_t capacity;
  };
  // The count sits after the client id (and after the SKU for types 4 and 5): 15 + 4 + 2 = 21, or
  // 15 + 4 = 19. The capacities are the ones that fill the packet sizes checked above.
  const Case cases[] = {{4, 21, 54}, {5, 21, 40}, {7, 19, 44}, {8, 19, 35}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    Bytes full = PadTo(Header(c.type), TqtnNetPacketHeader::PacketSize(c.type));
    full[c.countOffset] = c.capacity;
    Bytes over = full;
    over[c.countOffset] = c.capacity + 1;
    const bool sku = c.type == 4 || c.type == 5;
    EXPECT_EQ(sku ? TqtnNetSkuRidersPacket::Parse(full).has_value() : TqtnNetAllRidersPacket::Parse(full).has_value(),
              true);
    EXPECT_EQ(sku ? TqtnNetSkuRidersPacket::Parse(over).has_value() : TqtnNetAllRidersPacket::Parse(over).has_value(),
              false);
  }
  TqtnNetAllRidersPacket tooMany;
  // A long all-riders packet holds at most 35 entries, so 36 makes ToBytes throw rather than
  // truncate.
  tooMany.Init(true, 1);
  tooMany.fEntries.resize(36);
  EXPECT_THROW(tooMany.ToBytes(), std::runtime_error);
  // Longer datagrams keep their packet and ignore the rest.
  EXPECT_TRUE(TqtnNetHelloPacket::Parse(Cat(Header(9), {1, 2, 3})));
}

}  // namespace
}  // namespace qtn

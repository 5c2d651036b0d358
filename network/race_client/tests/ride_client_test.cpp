// The race client's loop driven one pass at a time in virtual time, over
// real loopback sockets to the race-server simulator.
#include "network/race_client/ride_client_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/race_client/testing/race_server_sim.h"

namespace qtn {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The client id each rig gives its client. Lists and join acks addressed to it are the ones the
// client takes. Join packets carry it as the four little-endian bytes 77, 0, 0, 0.
constexpr std::int32_t kOwnId = 77;

// The 15-byte header as laid out on the wire: version 2, the magic, the
// type, the sequence, little-endian.
Bytes Header(std::uint8_t aType, std::uint32_t aSequence) {
  // Bytes 0 and 1 hold the version as a little-endian 16-bit value, bytes 2 to 9 the magic, byte
  // 10 the type and bytes 11 to 14 the sequence, lowest byte first. For example, sequence 0x0102
  // gives 0x02, 0x01, 0, 0.
  return {0x02, 0x00, 0x46, 0x82, 0x37, 0x04, 0x89, 0x71, 0x49, 0x18, aType,
          static_cast<std::uint8_t>(aSequence), static_cast<std::uint8_t>(aSequence >> 8),
          static_cast<std::uint8_t>(aSequence >> 16), static_cast<std::uint8_t>(aSequence >> 24)};
}
// Appends aTail to the copy taken as aHead, so a header and a payload can be compared as one
// datagram.
Bytes Cat(Bytes aHead, const Bytes& aTail) {
  aHead.insert(aHead.end(), aTail.begin(), aTail.end());
  return aHead;
}

// One client connected to one simulator, driven by hand.
struct TRig {
  // Members are built in declaration order, so Clock exists before Client takes it, and Sim is
  // listening before its port is handed to the client. Without aPort the simulator picks its own
  // port.
  explicit TRig(std::uint8_t aInterval = 10, std::optional<std::uint16_t> aPort = std::nullopt)
      : Sim(aPort ? std::make_unique<TqtnRaceServerSim>(*aPort) : std::make_unique<TqtnRaceServerSim>()),
        Client(aInterval, Clock) {
    Client.SetHost("127.0.0.1");
    Client.SetPort(Sim->Port());
    Client.SetClientId(kOwnId);
    // The callback records the type of each accepted reply in arrival order. Tests count these or
    // compare them with ElementsAre.
    Client.SetOnReply([this](std::uint8_t aType) { Replies.push_back(aType); });
    // RunBegin's result is kept rather than asserted, since a constructor cannot use ASSERT. Each
    // test checks Started itself.
    Started = Client.RunBegin();
  }
  // Ends the run before Client and Sim are destroyed, which happens in reverse declaration order.
  // A test that already called RunEnd still gets this second call.
  ~TRig() { Client.RunEnd(); }

  // One pass of the loop.
  int Pass() { return Client.RunStep(); }
  // One pass that reads the datagram the simulator just sent.
  int Deliver() {
    // The clock is virtual but the datagram crosses a real socket, so the pass first waits for the
    // socket to become readable. The pass runs even if that wait failed, and its result is
    // returned.
    EXPECT_TRUE(Client.WaitReadable(5000)) << "no datagram arrived";
    return Client.RunStep();
  }
  // The first pass sends a packet, which gives the simulator its client.
  void Handshake() {
    // The simulator learns the client's address only from a datagram it received, so tests that
    // make the simulator send call this first. The first pass sends because the send timer is due
    // at once.
    ASSERT_GE(Pass(), 1);
    ASSERT_TRUE(Sim->WaitForReceived(1));
  }
  // Last datagram the simulator received, once aCount have arrived.
  TqtnSimDatagram Sent(std::size_t aCount) {
    // Besides waiting, this checks that exactly aCount datagrams arrived, so an extra or missing
    // send fails here. An empty list yields a default datagram instead of reading past the end.
    EXPECT_TRUE(Sim->WaitForReceived(aCount));
    const auto all = Sim->Received();
    EXPECT_EQ(all.size(), aCount);
    return all.empty() ? TqtnSimDatagram{} : all.back();
  }
  void SetOwn(const TqtnNetOwnStateRec& aState) { Client.SetOwnState(aState); }

  // Declared before Client, which holds it from construction on.
  yrn::TyrnManualClock Clock;
  std::unique_ptr<TqtnRaceServerSim> Sim;
  TqtnRideClientProtocol Client;
  std::vector<std::uint8_t> Replies;
  bool Started = false;
};

TEST(RideClientTest, StatusTexts) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "Off line"}, {1, "Connecting"}, {2, "Connected"}, {3, "Wrong version"}, {4, "Timeout"},
      {5, "Off line"}, {255, "Off line"}};
  // Codes outside 1 to 4, such as 5 and 255, fall back to the off-line text.
  for (const auto& [status, text] : cases) EXPECT_EQ(qtnRideCommStatusText(static_cast<std::uint8_t>(status)), text);
}

TEST(RideClientTest, StartsOffLineThenConnecting) {
  yrn::TyrnManualClock clock;
  // A bare client without a rig shows the defaults: port 7100, client id 0, a hello own state and
  // the interval passed in.
  TqtnRideClientProtocol client(10, clock);
  EXPECT_EQ(client.Status(), qtnRideStatusOffLine);
  EXPECT_EQ(client.Port(), 7100);
  EXPECT_EQ(client.PortText(), "7100");
  EXPECT_EQ(client.ClientId(), 0);
  EXPECT_EQ(client.GetOwnState().OwnState, qtnOwnStateHello);
  EXPECT_EQ(client.SendInterval(), 10);
  // The status moves to connecting only once RunBegin has succeeded.
  TRig rig;
  ASSERT_TRUE(rig.Started);
  EXPECT_EQ(rig.Client.Status(), qtnRideStatusConnecting);
}

TEST(RideClientTest, FirstPassSendsHello) {
  TRig rig;
  ASSERT_TRUE(rig.Started);
  // The first pass sends at once, without waiting out an interval.
  ASSERT_EQ(rig.Pass(), 1);
  const TqtnSimDatagram hello = rig.Sent(1);
  // The datagram is 16 bytes: the 15-byte header plus one payload byte. Its header has type 9 and
  // sequence 1, since the send counter numbers packets from 1.
  ASSERT_EQ(hello.Size, 16u);
  EXPECT_EQ(Bytes(hello.Bytes.begin(), hello.Bytes.begin() + 15), Header(9, 1));
  EXPECT_EQ(rig.Client.SendCounter(), 1u);
}

// Each send interval in tenths: the next packet goes out only once more
// than interval x 100 ms have passed since the last one.
TEST(RideClientTest, SendIntervals) {
  // QuietMs is the interval times 100 ms. Interval 0 behaves as 10 here, with 1000 ms quiet.
  struct TCase {
    std::uint8_t Interval;
    double QuietMs;  // still no packet after this long
  };
  for (const TCase c : {TCase{10, 1000}, TCase{1, 100}, TCase{0, 1000}, TCase{25, 2500}}) {
    SCOPED_TRACE("interval " + std::to_string(c.Interval));
    TRig rig(c.Interval);
    ASSERT_TRUE(rig.Started);
    rig.Handshake();
    // Rounds start at 2 because the handshake sent sequence 1. Each round advances exactly the
    // quiet time and checks the counter did not move, then advances 1 ms more and expects the next
    // sequence. For interval 25 that means 2500 ms of quiet, then a send at 2501 ms.
    for (int round = 2; round <= 4; ++round) {
      rig.Clock.AdvanceMilliseconds(c.QuietMs);
      rig.Pass();
      EXPECT_EQ(rig.Client.SendCounter(), static_cast<std::uint32_t>(round - 1));
      rig.Clock.AdvanceMilliseconds(1);
      rig.Pass();
      EXPECT_EQ(rig.Client.SendCounter(), static_cast<std::uint32_t>(round));
      EXPECT_EQ(rig.Sent(static_cast<std::size_t>(round)).Sequence, static_cast<std::uint32_t>(round));
    }
  }
}

TEST(RideClientTest, JoinThenRideDataThenWatchMatchTheWireLayouts) {
  TRig rig;
  ASSERT_TRUE(rig.Started);
  TqtnNetOwnStateRec own;
  own.OwnState = qtnOwnStateJoin;
  own.Flag = 0;
  rig.SetOwn(own);
  // With Flag 0 the join packet is header type 1 plus the client id as 4 little-endian bytes, 19
  // bytes in all.
  rig.Pass();
  EXPECT_EQ(rig.Sent(1).Bytes, Cat(Header(1, 1), {77, 0, 0, 0}));

  own.OwnState = qtnOwnStateRideData;
  own.SkuIndex = 169;
  own.SetSpeed(10.0f);         // 5000 = 0x1388
  own.SetDistance(1234.56f);   // 123456 cm = 0x01E240
  own.SetPower(250.4f);        // 250 W
  own.SetWeight(71.6f);        // kept, never sent
  own.Flag = 0;
  rig.SetOwn(own);
  // The step is 1001 ms because at interval 10 a packet waits for more than 1000 ms.
  rig.Clock.AdvanceMilliseconds(1001);
  rig.Pass();
  // The ride data payload has 17 bytes after the header, each value lowest byte first. It holds
  // the client id (4 bytes), SKU index 169 = 0xA9 (4), speed 5000 (2), distance 123456 cm (3), a
  // zero value byte, power 250 = 0xFA (2) and the flag (1).
  EXPECT_EQ(rig.Sent(2).Bytes,
            Cat(Header(3, 2), {77, 0, 0, 0, 0xA9, 0, 0, 0, 0x88, 0x13, 0x40, 0xE2, 0x01, 0, 0xFA, 0x00, 0}));
  // The 71.6 is stored rounded to 72.0, though no byte of the packet carries it.
  EXPECT_EQ(rig.Client.GetOwnState().Weight, 72.0f);

  own.OwnState = qtnOwnStateWatch;
  own.SkuIndex = -1;
  own.Flag = 1;
  rig.SetOwn(own);
  rig.Clock.AdvanceMilliseconds(1001);
  rig.Pass();
  // The watch packet is type 6: the client id, then the flag byte.
  EXPECT_EQ(rig.Sent(3).Bytes, Cat(Header(6, 3), {77, 0, 0, 0, 1}));

  // A negative SKU index goes out widened to 32 bits; an unknown own state
  // sends nothing.
  own.OwnState = qtnOwnStateRideData;
  own.SkuIndex = -1;
  // Speed -1.0 scales to -500, whose 16-bit two's complement 0xFE0C is sent as 0x0C, 0xFE.
  own.SetSpeed(-1.0f);  // 0xFE0C
  own.SetDistance(0.0f);
  own.SetPower(0.0f);
  own.Flag = 1;
  rig.SetOwn(own);
  rig.Clock.AdvanceMilliseconds(1001);
  rig.Pass();
  EXPECT_EQ(rig.Sent(4).Bytes,
            Cat(Header(3, 4), {77, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0C, 0xFE, 0, 0, 0, 0, 0, 0, 1}));
  // State 9 is none of the own states used above. The due timer numbers no packet, so the counter
  // stays at 4.
  own.OwnState = 9;
  rig.SetOwn(own);
  rig.Clock.AdvanceMilliseconds(1001);
  rig.Pass();
  EXPECT_EQ(rig.Client.SendCounter(), 4u);
}

// One outgoing slot: a packet queued before the last one went out replaces
// it, and while one waits the send timer builds nothing.
TEST(RideClientTest, OnePacketWaitsInTheOutgoingSlot) {
  TRig rig;
  ASSERT_TRUE(rig.Started);
  TqtnNetWatchPacket watch;
  watch.Init(5, 1);
  // TryBeginQueue succeeds while the slot is empty. The queued watch takes sequence 1 at once,
  // before any pass has run.
  ASSERT_TRUE(rig.Client.TryBeginQueue());
  rig.Client.QueuePacket(watch);
  rig.Client.EndQueue();
  // With the watch still waiting, a second TryBeginQueue fails.
  EXPECT_FALSE(rig.Client.TryBeginQueue());
  TqtnNetJoinPacket join;
  join.Init(6);
  // QueuePacket without TryBeginQueue overwrites the waiting watch and numbers the join 2.
  // SendCounter therefore counts numbered packets, not datagrams sent.
  rig.Client.QueuePacket(join);
  EXPECT_EQ(rig.Client.SendCounter(), 2u);
  rig.Pass();  // the send timer is due, but the slot is taken
  // Only the join reached the simulator, with sequence 2; the watch numbered 1 never went out.
  EXPECT_EQ(rig.Sent(1).Bytes, Cat(Header(1, 2), {6, 0, 0, 0}));
  EXPECT_EQ(rig.Client.SendCounter(), 2u);
  rig.Clock.AdvanceMilliseconds(1001);
  // Once the slot is empty, the next due send builds a hello from the default own state and
  // numbers it 3.
  rig.Pass();
  EXPECT_EQ(rig.Sent(2).Type, qtnNetTypeHello);
  EXPECT_EQ(rig.Client.SendCounter(), 3u);
}

// Values beyond their fields go out clamped, never wrapped.
TEST(RideClientTest, OwnValuesBeyondTheirFieldsAreClamped) {
  struct TCase {
    const char* Name;
    float Distance, Speed, Power;
    Bytes RiderData;  // speed, distance, value, power
  };
  // Rider data bytes 23 to 30 follow the 15-byte header, the client id and the SKU index. Distance
  // 167772.15 m is 16777215 cm, the 3-byte maximum 0xFFFFFF. Speed 100 scales to 50000 and clamps
  // to 32767 (0x7FFF), and -100 clamps to -32768 (0x8000). Power 70000 clamps to 65535, while
  // negative distance and power become 0.
  const std::vector<TCase> cases = {
      {"largest distance that packs", 167772.15f, 0.0f, 0.0f, {0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0}},
      {"distance above the field", 200000.0f, 0.0f, 0.0f, {0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0}},
      {"negative distance", -5.0f, 0.0f, 0.0f, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"speed above the field", 0.0f, 100.0f, 0.0f, {0xFF, 0x7F, 0, 0, 0, 0, 0, 0}},
      {"speed below the field", 0.0f, -100.0f, 0.0f, {0x00, 0x80, 0, 0, 0, 0, 0, 0}},
      {"power above the field", 0.0f, 0.0f, 70000.0f, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF}},
      {"negative power", 0.0f, 0.0f, -5.0f, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRig rig;
    ASSERT_TRUE(rig.Started);
    TqtnNetOwnStateRec own;
    own.OwnState = qtnOwnStateRideData;
    own.SkuIndex = 5;
    own.SetDistance(c.Distance);
    own.SetSpeed(c.Speed);
    own.SetPower(c.Power);
    rig.SetOwn(own);
    rig.Pass();
    const TqtnSimDatagram sent = rig.Sent(1);
    // 32 bytes is the header plus the 17-byte ride data payload.
    ASSERT_EQ(sent.Size, 32u);
    EXPECT_EQ(Bytes(sent.Bytes.begin() + 23, sent.Bytes.begin() + 31), c.RiderData);
  }
}

// d = received - last accepted (signed 32 bits): -10..0 dropped.
TEST(RideClientTest, SequenceAcceptance) {
  struct TCase {
    const char* Name;
    std::uint32_t Last, Received;
    bool Accepted;
  };
  // Last 100 with received 89 gives d = -11, outside -10..0, so it is accepted. Last 5 with
  // received 0xFFFFFFFF gives d = -6 after wrapping, so it is dropped. Last 0xFFFFFFF0 with
  // received 3 gives d = 19, accepted.
  const std::vector<TCase> cases = {
      {"equal", 100, 100, false},      {"1 below", 100, 99, false},   {"10 below", 100, 90, false},
      {"11 below", 100, 89, true},     {"1 above", 100, 101, true},   {"far above", 100, 100000, true},
      {"wrapped, 6 below", 5, 0xFFFFFFFFu, false}, {"wrapped, 19 above", 0xFFFFFFF0u, 3, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRig rig;
    ASSERT_TRUE(rig.Started);
    rig.Handshake();
    // A bare packet numbered Last is accepted first, so the last accepted sequence has a known
    // value; the replies check confirms it was taken.
    rig.Sim->SetNextSequence(c.Last);
    rig.Sim->SendBare();
    rig.Deliver();
    ASSERT_EQ(rig.Client.LastAcceptedSequence(), c.Last);
    ASSERT_EQ(rig.Replies.size(), 1u);
    rig.Sim->SetNextSequence(c.Received);
    // The join ack is the packet under test. A dropped one neither moves the sequence nor runs the
    // callback.
    rig.Sim->SendJoinAck(kOwnId);
    rig.Deliver();
    EXPECT_EQ(rig.Client.LastAcceptedSequence(), c.Accepted ? c.Received : c.Last);
    EXPECT_EQ(rig.Replies.size(), c.Accepted ? 2u : 1u);
  }
}

TEST(RideClientTest, FirstPacketWithSequenceZeroIsDroppedAsADuplicate) {
  TRig rig;
  rig.Handshake();
  // With nothing accepted yet, a first packet numbered 0 gives d = 0 and is dropped. The status
  // stays connecting because nothing was accepted.
  rig.Sim->SetNextSequence(0);
  rig.Sim->SendBare();
  rig.Deliver();
  EXPECT_TRUE(rig.Replies.empty());
  EXPECT_EQ(rig.Client.Status(), qtnRideStatusConnecting);
}

// Datagrams that are not whole packets change nothing: no status change, no
// callback, the last accepted sequence and receive time as they were.
TEST(RideClientTest, MalformedDatagramsChangeNothing) {
  struct TCase {
    const char* Name;
    std::function<void(TqtnRaceServerSim&)> Send;
  };
  // A bare packet is the header alone, with type 0.
  Bytes bare = Header(0, 50);
  Bytes badMagic = bare;
  // Flipping byte 5 corrupts the magic, which spans bytes 2 to 9.
  badMagic[5] ^= 0xFF;
  // The join ack of 18 bytes is one short of the 19 a join ack needs, and the ride data of 31
  // bytes is one short of 32. The list cases come truncated or over-full from the simulator.
  const std::vector<TCase> cases = {
      {"14 bytes", [&](TqtnRaceServerSim& s) { s.SendRaw(std::span(bare).first(14)); }},
      {"bad magic", [&](TqtnRaceServerSim& s) { s.SendRaw(badMagic); }},
      {"type 10", [&](TqtnRaceServerSim& s) { s.SendRaw(Header(10, 50)); }},
      {"join ack of 18 bytes", [&](TqtnRaceServerSim& s) { s.SendRaw(Cat(Header(2, 50), {77, 0, 0})); }},
      {"ride data of 31 bytes", [&](TqtnRaceServerSim& s) { s.SendRaw(Cat(Header(3, 50), Bytes(16, 0))); }},
      {"type 4 truncated", [](TqtnRaceServerSim& s) { s.SendTruncatedList(4, kOwnId, 3, 40); }},
      {"type 5 truncated", [](TqtnRaceServerSim& s) { s.SendTruncatedList(5, kOwnId, 3, 501); }},
      {"type 7 truncated", [](TqtnRaceServerSim& s) { s.SendTruncatedList(7, kOwnId, 44, 503); }},
      {"type 8 truncated", [](TqtnRaceServerSim& s) { s.SendTruncatedList(8, kOwnId, 1, 34); }},
      {"type 4 over-full", [](TqtnRaceServerSim& s) { s.SendOverfullList(4, kOwnId); }},
      {"type 5 over-full", [](TqtnRaceServerSim& s) { s.SendOverfullList(5, kOwnId); }},
      {"type 7 over-full", [](TqtnRaceServerSim& s) { s.SendOverfullList(7, kOwnId); }},
      {"type 8 over-full", [](TqtnRaceServerSim& s) { s.SendOverfullList(8, kOwnId); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRig rig;
    ASSERT_TRUE(rig.Started);
    rig.Handshake();
    // A valid bare packet at sequence 20 sets the baseline: connected, one reply and a receive
    // time.
    rig.Sim->SetNextSequence(20);
    rig.Sim->SendBare();
    rig.Deliver();
    ASSERT_EQ(rig.Client.Status(), qtnRideStatusConnected);
    const std::int64_t received = rig.Client.LastReceiveTime();
    // The 300 ms step makes a wrongly accepted datagram show as a new receive time. Sequence 50
    // would pass the sequence check, so only malformation can drop it.
    rig.Clock.AdvanceMilliseconds(300);
    rig.Sim->SetNextSequence(50);
    c.Send(*rig.Sim);
    // A dropped datagram does not end the loop, so the pass returns 0 or more.
    EXPECT_GE(rig.Deliver(), 0);
    EXPECT_EQ(rig.Client.Status(), qtnRideStatusConnected);
    EXPECT_EQ(rig.Replies.size(), 1u);
    EXPECT_EQ(rig.Client.LastAcceptedSequence(), 20u);
    EXPECT_EQ(rig.Client.LastReceiveTime(), received);
    // The peer state's guard is taken before reading its client count.
    auto guard = rig.Client.PeerState().Guard();
    EXPECT_EQ(rig.Client.PeerState().ClientCount(), 0);
  }
}

TEST(RideClientTest, AnotherVersionEndsTheLoopWithWrongVersion) {
  for (const std::uint16_t version : {std::uint16_t{1}, std::uint16_t{3}}) {
    SCOPED_TRACE(version);
    TRig rig;
    ASSERT_TRUE(rig.Started);
    rig.Handshake();
    rig.Sim->SendWrongVersion(version);
    // A header of another version makes the pass return -1 and mark the loop terminated, with no
    // callback.
    EXPECT_EQ(rig.Deliver(), -1);
    EXPECT_EQ(rig.Client.Status(), qtnRideStatusWrongVersion);
    EXPECT_EQ(qtnRideCommStatusText(rig.Client.Status()), "Wrong version");
    EXPECT_TRUE(rig.Client.Terminated());
    EXPECT_TRUE(rig.Replies.empty());
    // After a wrong version, RunEnd keeps that status, whereas a normal RunEnd leaves the client
    // off line.
    rig.Client.RunEnd();
    EXPECT_EQ(rig.Client.Status(), qtnRideStatusWrongVersion);
  }
}

TEST(RideClientTest, FiveSecondsOfSilenceGiveTimeoutWhileSendsGoOn) {
  TRig rig;
  ASSERT_TRUE(rig.Started);
  rig.Handshake();
  rig.Sim->SendBare();
  rig.Deliver();
  ASSERT_EQ(rig.Client.Status(), qtnRideStatusConnected);
  // At exactly 5000 ms of silence the status is still connected; the timeout needs more, here 5001
  // ms.
  rig.Clock.AdvanceMilliseconds(5000);
  rig.Pass();
  EXPECT_EQ(rig.Client.Status(), qtnRideStatusConnected);
  const std::uint32_t sent = rig.Client.SendCounter();
  rig.Clock.AdvanceMilliseconds(1);
  rig.Pass();
  EXPECT_EQ(qtnRideCommStatusText(rig.Client.Status()), "Timeout");
  // Sends go on at interval 10 while timed out. Three steps of 1001 ms give three more packets,
  // numbered on from the count before.
  for (int i = 0; i < 3; ++i) {
    rig.Clock.AdvanceMilliseconds(1001);
    rig.Pass();
  }
  EXPECT_EQ(rig.Client.SendCounter(), sent + 3);
  EXPECT_EQ(rig.Sent(sent + 3).Sequence, sent + 3);
  EXPECT_EQ(rig.Client.Status(), qtnRideStatusTimeout);
  // An accepted packet brings the status back to connected.
  rig.Sim->SendBare();
  rig.Deliver();
  EXPECT_EQ(qtnRideCommStatusText(rig.Client.Status()), "Connected");
}

TEST(RideClientTest, SilenceBeforeTheFirstPacketAlsoTimesOut) {
  TRig rig;
  ASSERT_TRUE(rig.Started);
  // The first pass sends the hello, but nothing is ever received. 5001 ms later the status moves
  // from connecting to timeout.
  rig.Pass();
  rig.Clock.AdvanceMilliseconds(5001);
  rig.Pass();
  EXPECT_EQ(rig.Client.Status(), qtnRideStatusTimeout);
}

TEST(RideClientTest, ListsReachThePeerState) {
  TRig rig;
  ASSERT_TRUE(rig.Started);
  rig.Handshake();
  // Type 5: riders on SKU 12 with long data.
  rig.Sim->SendSkuRiders(true, kOwnId, 12,
                         {{1001, TqtnNetRiderDataLong::Pack(8.0, 500.0, 210.0, 3)},
                          {1002, TqtnNetRiderDataLong::Pack(-2.0, 40.25, 90.0)}});
  rig.Deliver();
  // Type 7: all riders, short data.
  rig.Sim->SendAllRiders(false, kOwnId, {{2001, 15, TqtnNetRiderDataLong::Pack(5.0, 1000.0, 0.0)}});
  rig.Deliver();
  // Type 4: short data for SKU 12 (keeps power from the long data).
  rig.Sim->SendSkuRiders(false, kOwnId, 12, {{1001, TqtnNetRiderDataLong::Pack(9.0, 510.0, 0.0)}});
  rig.Deliver();
  // Type 8: long data with each rider's SKU.
  rig.Sim->SendAllRiders(true, kOwnId, {{3001, 20, TqtnNetRiderDataLong::Pack(6.5, 77.0, 300.0)}});
  rig.Deliver();
  // Each list addressed to the own id ran the callback with its type, in arrival order.
  EXPECT_THAT(rig.Replies, ::testing::ElementsAre(5, 7, 4, 8));

  auto& peers = rig.Client.PeerState();
  // One time is read once and used for each SKU query below.
  const std::int64_t now = peers.NowMs();
  {
    auto sku12 = peers.PeersOfSku(now, 12);
    ASSERT_EQ(sku12.size(), 2u);
    std::sort(sku12.begin(), sku12.end(), [](auto& a, auto& b) { return a.ClientId < b.ClientId; });
    EXPECT_EQ(sku12[0].ClientId, 1001);
    // Rider 1001's speed comes from the later type 4 short data (9.0). Its power 210 and value 3
    // remain from the earlier type 5 long data.
    EXPECT_FLOAT_EQ(sku12[0].Speed, 9.0f);
    EXPECT_FLOAT_EQ(sku12[0].Power, 210.0f);
    EXPECT_FLOAT_EQ(sku12[0].RiderValue, 3.0f);
    EXPECT_EQ(sku12[1].ClientId, 1002);
    // Rider 1002 was packed with speed -2.0. The peer state holds 2.0 and marks the rider
    // backwards, as checked below.
    EXPECT_FLOAT_EQ(sku12[1].Speed, 2.0f);
    EXPECT_FLOAT_EQ(sku12[1].Power, 90.0f);
  }
  {
    const auto sku15 = peers.PeersOfSku(now, 15);
    ASSERT_EQ(sku15.size(), 1u);
    EXPECT_EQ(sku15[0].ClientId, 2001);
    // Type 7 carries short data, so HasLongData is 0. The rider's SKU, 15, comes from its own
    // entry.
    EXPECT_EQ(sku15[0].HasLongData, 0);
    const auto sku20 = peers.PeersOfSku(now, 20);
    ASSERT_EQ(sku20.size(), 1u);
    EXPECT_EQ(sku20[0].ClientId, 3001);
    EXPECT_FLOAT_EQ(sku20[0].Power, 300.0f);
  }
  // Received distances (a new rider's estimate starts from the distance it
  // had before its first data, as the peer state does).
  auto guard = peers.Guard();
  const struct {
    std::int32_t Id;
    float Distance;
  } distances[] = {{1001, 510.0f}, {1002, 40.25f}, {2001, 1000.0f}, {3001, 77.0f}};
  for (const auto& d : distances) {
    const TqtnPeerProxy* peer = peers.FindPeer(d.Id);
    ASSERT_NE(peer, nullptr) << d.Id;
    // Rider 1001 reads 510, the distance of its latest packet, not the 500 of its first.
    EXPECT_NEAR(peer->Distance(), d.Distance, 0.01f) << d.Id;
  }
  EXPECT_TRUE(peers.FindPeer(1002)->Backwards());
  // Four distinct riders are known; the own id was never listed.
  EXPECT_EQ(peers.ClientCount(), 4);
}

TEST(RideClientTest, JoinAckPutsTheOwnRiderInTheListWithoutSku) {
  TRig rig;
  ASSERT_TRUE(rig.Started);
  rig.Handshake();
  // A join ack for another id adds nobody to the peer state.
  rig.Sim->SendJoinAck(kOwnId + 1);
  rig.Deliver();
  {
    auto guard = rig.Client.PeerState().Guard();
    EXPECT_EQ(rig.Client.PeerState().ClientCount(), 0);
  }
  rig.Sim->SendJoinAck(kOwnId);
  rig.Deliver();
  EXPECT_THAT(rig.Replies, ::testing::ElementsAre(2, 2));
  auto& peers = rig.Client.PeerState();
  auto guard = peers.Guard();
  const TqtnPeerProxy* own = peers.FindPeer(kOwnId);
  ASSERT_NE(own, nullptr);
  // The join ack for the own id puts it in the list with SKU index -1, since no SKU came with it.
  // Both acks ran the callback with type 2.
  EXPECT_TRUE(own->InList());
  EXPECT_EQ(own->SkuIndex(), -1);
}

TEST(RideClientTest, ListsForAnotherClientChangeNothingButTheCallbackRuns) {
  for (const std::uint8_t type : {4, 5, 7, 8}) {
    SCOPED_TRACE(static_cast<int>(type));
    TRig rig;
    ASSERT_TRUE(rig.Started);
    rig.Handshake();
    if (type == 4 || type == 5) {
      // The list names another client id as its recipient. Its entries are ignored, yet the
      // callback runs with the list's type and the status stays connected.
      rig.Sim->SendSkuRiders(type == 5, kOwnId + 1, 12, {{1001, TqtnNetRiderDataLong::Pack(8.0, 500.0, 210.0)}});
    } else {
      rig.Sim->SendAllRiders(type == 8, kOwnId + 1, {{1001, 12, TqtnNetRiderDataLong::Pack(8.0, 500.0, 210.0)}});
    }
    rig.Deliver();
    EXPECT_THAT(rig.Replies, ::testing::ElementsAre(type));
    EXPECT_EQ(rig.Client.Status(), qtnRideStatusConnected);
    auto guard = rig.Client.PeerState().Guard();
    EXPECT_EQ(rig.Client.PeerState().ClientCount(), 0);
  }
}

// Riders listed by a packet leave the lists once a packet arrives more than
// 5 s after the last one that listed them; silence removes nobody.
TEST(RideClientTest, RidersNotListedForFiveSecondsAreRemoved) {
  TRig rig;
  ASSERT_TRUE(rig.Started);
  rig.Handshake();
  rig.Sim->SendAllRiders(true, kOwnId, {{501, 7, TqtnNetRiderDataLong::Pack(5.0, 10.0, 100.0)},
                                        {502, 7, TqtnNetRiderDataLong::Pack(5.0, 20.0, 100.0)}});
  rig.Deliver();
  auto& peers = rig.Client.PeerState();
  // Both riders are listed in SKU 7 at time 0.
  ASSERT_EQ(peers.PeersOfSku(7).size(), 2u);

  rig.Clock.AdvanceMilliseconds(3000);
  // At 3000 ms only 502 is listed again, so 501's last listing stays at 0 ms.
  rig.Sim->SendAllRiders(true, kOwnId, {{502, 7, TqtnNetRiderDataLong::Pack(5.0, 35.0, 100.0)}});
  rig.Deliver();
  rig.Clock.AdvanceMilliseconds(2000);  // 5000 ms after 501 was listed
  rig.Sim->SendBare();
  // This bare packet arrives exactly 5000 ms after 501 was last listed. Removal needs more than 5
  // s, so both remain.
  rig.Deliver();
  EXPECT_EQ(peers.PeersOfSku(7).size(), 2u);

  rig.Clock.AdvanceMilliseconds(60000);  // silence: nobody goes
  // Removal is checked only when a packet arrives. A pass in silence, however long, keeps both
  // riders.
  rig.Pass();
  EXPECT_EQ(peers.PeersOfSku(7).size(), 2u);

  rig.Sim->SendBare();  // more than 5 s after both
  rig.Deliver();
  EXPECT_TRUE(peers.PeersOfSku(7).empty());
  auto guard = peers.Guard();
  // Removal takes riders out of the lists but keeps them known, so FindPeer still finds 501.
  EXPECT_EQ(peers.ClientCount(), 2);  // still known, out of the lists
  EXPECT_FALSE(peers.FindPeer(501)->InList());
}

TEST(RideClientTest, DatagramsFromAnotherPortAreIgnored) {
  TRig rig;
  ASSERT_TRUE(rig.Started);
  rig.Handshake();
  TqtnNetAllRidersPacket list;
  list.Init(true, kOwnId);
  list.fEntries.push_back({900, 3, TqtnNetRiderDataLong::Pack(5.0, 10.0, 100.0)});
  list.fHeader.fSequence = 500;
  // The list is addressed to the own id but comes from a port other than the server's. Had it been
  // taken, rider 900 would be known and the callback would have run with the list's type.
  rig.Sim->SendFromOther(list.ToBytes());
  rig.Sim->SetNextSequence(30);
  rig.Sim->SendBare();
  rig.Deliver();
  // Only the bare packet, type 0, ran the callback.
  EXPECT_THAT(rig.Replies, ::testing::ElementsAre(0));
  EXPECT_EQ(rig.Client.LastAcceptedSequence(), 30u);
  auto guard = rig.Client.PeerState().Guard();
  EXPECT_EQ(rig.Client.PeerState().ClientCount(), 0);
}

// A connected UDP socket reports an earlier ICMP "port unreachable" as
// ECONNREFUSED: no datagram, the loop goes on until the server is up.
TEST(RideClientTest, KeepsSendingUntilTheServerStarts) {
  // No listener is on this port yet, so each send meets ICMP port unreachable.
  const std::uint16_t port = TqtnRaceServerSim::FreePort();
  yrn::TyrnManualClock clock;
  // Interval 1 allows a send every 100 ms, and each step advances 101 ms, so every pass has a send
  // due.
  TqtnRideClientProtocol client(1, clock);
  client.SetHost("127.0.0.1");
  client.SetPort(port);
  client.SetClientId(kOwnId);
  ASSERT_TRUE(client.RunBegin());
  for (int i = 0; i < 10; ++i) {
    // A refusal must not end the loop, so every pass returns 0 or more.
    ASSERT_GE(client.RunStep(), 0) << "pass " << i;
    // The wait gives the refusal time to come back before the next pass.
    client.WaitReadable(20);  // the refusal comes back as a pending error
    clock.AdvanceMilliseconds(101);
  }
  // At least five of the ten passes sent, and the status stays connecting because nothing was
  // received.
  EXPECT_GE(client.SendCounter(), 5u);
  EXPECT_EQ(client.Status(), qtnRideStatusConnecting);

  // The simulator now binds that same port.
  TqtnRaceServerSim sim(port);
  const std::uint32_t before = client.SendCounter();
  // Passes run until the first datagram is received, at most 50 of them.
  for (int i = 0; i < 50 && sim.ReceivedCount() == 0; ++i) {
    ASSERT_GE(client.RunStep(), 0);
    clock.AdvanceMilliseconds(101);
  }
  ASSERT_TRUE(sim.WaitForReceived(1));
  // The packet that met the refusal stays queued and goes out again.
  EXPECT_GE(sim.Received().front().Sequence, before);
  sim.SendBare();
  ASSERT_TRUE(client.WaitReadable(5000));
  client.RunStep();
  EXPECT_EQ(client.Status(), qtnRideStatusConnected);
  client.RunEnd();
  // A normal RunEnd leaves the status off line.
  EXPECT_EQ(client.Status(), qtnRideStatusOffLine);
}

TEST(RideClientTest, NoHostOrAnUnusableAddressFailsToStart) {
  // The empty host fails without any resolver. The other two hosts reach the stub, which returns
  // no address.
  for (const std::string host : {"", "not a host name", "127.0.0.1:80"}) {
    SCOPED_TRACE(host);
    yrn::TyrnManualClock clock;
    TqtnRideClientProtocol client(10, clock);
    // A resolver that answers nothing stands in for name look-ups, which
    // would leave the machine.
    struct TNone : IqtnRideResolver {
      std::vector<TqtnRideAddress> Resolve(const std::string&, const std::string&,
                                           const std::atomic<bool>&) override {
        return {};
      }
    };
    if (!host.empty()) client.SetResolver(std::make_shared<TNone>());
    client.SetHost(host);
    EXPECT_FALSE(client.RunBegin());
    EXPECT_TRUE(client.Terminated());
    // After a failed start the client is terminated, and each pass returns -1 at once.
    EXPECT_EQ(client.RunStep(), -1);
    client.RunEnd();
    EXPECT_EQ(client.Status(), qtnRideStatusOffLine);
  }
}

TEST(RideClientTest, SystemResolverTakesNumericAddresses) {
  std::atomic<bool> cancel{false};
  const auto addresses = qtnRideSystemResolver()->Resolve("127.0.0.1", "7100", cancel);
  ASSERT_FALSE(addresses.empty());
  EXPECT_EQ(addresses[0].Family, AF_INET);
  // With cancel already set, even a numeric address gives no result.
  cancel = true;
  EXPECT_TRUE(qtnRideSystemResolver()->Resolve("127.0.0.1", "7100", cancel).empty());
  cancel = false;
  // An empty host gives no address.
  EXPECT_TRUE(qtnRideSystemResolver()->Resolve("", "7100", cancel).empty());
  const auto v6 = qtnRideSystemResolver()->Resolve("::1", "7100", cancel);
  ASSERT_FALSE(v6.empty());
  EXPECT_EQ(v6[0].Family, AF_INET6);
}

// The asynchronous path, with a numeric address so that nothing leaves the
// machine.
TEST(RideClientTest, AsyncResolverTakesNumericAddresses) {
  std::atomic<bool> cancel{false};
  // Three calls in a row check that the resolver can be used again, each time giving exactly one
  // address.
  for (int i = 0; i < 3; ++i) {
    const auto addresses = qtnRideAsyncResolver()->Resolve("127.0.0.1", "7100", cancel);
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].Family, AF_INET);
    // The port is stored in network byte order inside the sockaddr, so ntohs turns it back into
    // 7100.
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&addresses[0].Address)->sin_port), 7100);
  }
  cancel = true;
  EXPECT_TRUE(qtnRideAsyncResolver()->Resolve("127.0.0.1", "7100", cancel).empty());
}

TEST(RideClientTest, SequenceNumbersCarryOverARestart) {
  TRig rig;
  ASSERT_TRUE(rig.Started);
  rig.Handshake();
  rig.Sim->SetNextSequence(40);
  rig.Sim->SendBare();
  rig.Deliver();
  // RunEnd then RunBegin on the same client keeps both counters. The next send is sequence 2 after
  // the handshake's 1, and the last accepted sequence stays 40.
  rig.Client.RunEnd();
  ASSERT_TRUE(rig.Client.RunBegin());
  rig.Clock.AdvanceMilliseconds(1001);
  rig.Pass();
  EXPECT_EQ(rig.Sent(2).Sequence, 2u);
  EXPECT_EQ(rig.Client.LastAcceptedSequence(), 40u);
  // Sequence 35 gives d = -5 against 40, inside the dropped range, so the callback does not run a
  // second time.
  rig.Sim->SetNextSequence(35);
  rig.Sim->SendBare();
  rig.Deliver();
  EXPECT_EQ(rig.Replies.size(), 1u);
}

// A restarted client sends its hello on its first pass, however recently
// the run before sent one; a packet that run left in the slot is not sent.
TEST(RideClientTest, ARestartSendsItsHelloAtOnce) {
  TRig rig;
  ASSERT_TRUE(rig.Started);
  rig.Handshake();
  // 300 ms is well inside the 1000 ms interval, so only the restart explains a send on the next
  // pass.
  rig.Clock.AdvanceMilliseconds(300);
  rig.Client.RunEnd();
  TqtnNetJoinPacket stale;
  stale.Init(6);
  ASSERT_TRUE(rig.Client.TryBeginQueue());
  // Queued while stopped, the stale join still takes the next number.
  rig.Client.QueuePacket(stale);  // numbered 2
  rig.Client.EndQueue();
  ASSERT_TRUE(rig.Client.RunBegin());
  // Sent(2) also shows the stale join never reached the simulator: the second datagram received is
  // the hello, numbered 3.
  EXPECT_EQ(rig.Pass(), 1);
  const TqtnSimDatagram hello = rig.Sent(2);
  EXPECT_EQ(hello.Type, qtnNetTypeHello);
  EXPECT_EQ(hello.Sequence, 3u);
  // Then the interval runs from this hello.
  rig.Clock.AdvanceMilliseconds(1000);
  // At exactly 1000 ms nothing is due. At 1001 ms the packet numbered 4 goes out.
  rig.Pass();
  EXPECT_EQ(rig.Client.SendCounter(), 3u);
  rig.Clock.AdvanceMilliseconds(1);
  rig.Pass();
  EXPECT_EQ(rig.Sent(3).Sequence, 4u);
}

}  // namespace
}  // namespace qtn

// The race client on its real comm thread (run under ThreadSanitizer too).
// Wall-clock bounds here are generous watchdogs only.
#include "network/race_client/ride_client_protocol.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "network/race_client/testing/race_server_sim.h"

namespace qtn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The client id passed to Connect and set on clients; the simulators address their packets to it.
constexpr std::int32_t kOwnId = 77;

// Polls aCondition until it holds or the watchdog expires.
bool Eventually(const std::function<bool()>& aCondition, std::chrono::milliseconds aWatchdog = 10s) {
  // The deadline is taken on the steady clock, so changes to the system clock cannot shorten or
  // stretch the watchdog.
  const auto deadline = std::chrono::steady_clock::now() + aWatchdog;
  while (!aCondition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Polling every 2 ms keeps the loop from spinning while the other thread works.
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A netconfig.xml in a temporary folder.
class TConfigFile {
 public:
  explicit TConfigFile(const std::string& aItems) {
    // Folder names combine the process id with a shared counter, so tests in one process and
    // parallel test processes never share a folder.
    static std::atomic<int> counter{0};
    fDir = fs::path(::testing::TempDir()) /
           ("ride_client_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)));
    fs::create_directories(fDir);
    // The temporary ofstream is destroyed at the end of this statement, which closes the file
    // before LoadFromFile reads it.
    std::ofstream(fDir / "netconfig.xml") << "<netconfig><packetserver>" << aItems << "</packetserver></netconfig>";
  }
  // remove_all deletes the folder and the file when the object leaves scope.
  ~TConfigFile() { fs::remove_all(fDir); }
  fs::path Path() const { return fDir / "netconfig.xml"; }

 private:
  fs::path fDir;
};

// Builds one packetserver item marked default, with aAddress as its address. An empty aAddress
// gives an item with no usable address.
std::string Item(const std::string& aName, std::uint16_t aPort, const std::string& aAddress = "127.0.0.1") {
  return "<item name=\"" + aName + "\" description=\"d\" default=\"true\" address=\"" + aAddress + "\" port=\"" +
         std::to_string(aPort) + "\"/>";
}

TEST(RideClientThreadedTest, AClientStartedBeforeItsServerConnectsOnceItListens) {
  const std::uint16_t port = TqtnRaceServerSim::FreePort();
  TConfigFile file(Item("A", port));
  TqtnNetConfig config;
  {
    auto guard = config.Guard();
    // LoadFromFile and Connect are called with the config's guard held.
    ASSERT_TRUE(config.LoadFromFile(file.Path()));
  }
  // Interval 1 allows sends every 100 ms, so five sends come quickly even with no server.
  TqtnRideClientProtocol client(1);
  {
    auto guard = config.Guard();
    client.Connect(config, kOwnId);
  }
  // Before the server exists the thread keeps running and sending, and the status stays
  // connecting.
  ASSERT_TRUE(Eventually([&] { return client.SendCounter() >= 5; })) << "the client stopped sending";
  EXPECT_EQ(client.CommState(), qtnCommRunning);
  EXPECT_EQ(client.Status(), qtnRideStatusConnecting);

  TqtnRaceServerSim sim(port);
  ASSERT_TRUE(sim.WaitForReceived(1));
  // A bare packet goes out on every poll, so the check does not hang on one datagram's timing.
  ASSERT_TRUE(Eventually([&] {
    sim.SendBare();
    return client.Status() == qtnRideStatusConnected;
  }));
  client.Stop();
  EXPECT_EQ(client.CommState(), qtnCommStopped);
  EXPECT_EQ(client.Status(), qtnRideStatusOffLine);
}

TEST(RideClientThreadedTest, ConnectStartsOnlyWithAServerAddressAndAClientId) {
  // Two simulators are the servers named in each case's file; the third serves the run started
  // before each case.
  TqtnRaceServerSim first;
  TqtnRaceServerSim second;
  TqtnRaceServerSim before;
  struct TCase {
    const char* Name;
    std::string Items;
    std::int32_t ClientId;
    bool Starts;
  };
  const std::vector<TCase> cases = {
      {"two defaults: the first", Item("A", first.Port()) + Item("B", second.Port()), kOwnId, true},
      {"client id 0", Item("A", first.Port()), 0, false},
      {"negative client id", Item("A", first.Port()), -5, false},
      {"no servers", "", kOwnId, false},
      {"no address", Item("A", first.Port(), ""), kOwnId, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clearing received datagrams between cases lets each case check which server got its sends.
    first.ClearReceived();
    second.ClearReceived();
    TqtnRideClientProtocol client(1);
    {
      // Running before: Connect stops it first.
      TConfigFile running(Item("R", before.Port()));
      TqtnNetConfig config;
      auto guard = config.Guard();
      ASSERT_TRUE(config.LoadFromFile(running.Path()));
      // Each case first has a running client, so Connect must stop that run before it applies the
      // new config, whether or not the new config starts.
      client.Connect(config, kOwnId);
      ASSERT_NE(client.CommState(), qtnCommStopped);
      ASSERT_TRUE(before.WaitForReceived(1));
    }
    TConfigFile file(c.Items);
    TqtnNetConfig config;
    auto guard = config.Guard();
    ASSERT_TRUE(config.LoadFromFile(file.Path()));
    client.Connect(config, c.ClientId);
    if (!c.Starts) {
      // A rejected config or id leaves the client stopped and off line, with the earlier run
      // ended.
      EXPECT_EQ(client.CommState(), qtnCommStopped);
      EXPECT_EQ(client.Status(), qtnRideStatusOffLine);
      continue;
    }
    EXPECT_NE(client.CommState(), qtnCommStopped);
    EXPECT_EQ(client.ClientId(), c.ClientId);
    // With two default items the first listed server gets the sends and the second gets none.
    ASSERT_TRUE(first.WaitForReceived(1));
    client.Stop();
    EXPECT_EQ(second.ReceivedCount(), 0u);
  }
}

TEST(RideClientThreadedTest, TheShippedBuiltInServerSendsNothing) {
  TqtnNetConfig config;  // built-in server; the test run reads no address
  TqtnRideClientProtocol client;
  auto guard = config.Guard();
  ASSERT_EQ(config.Count(), 1);
  // The test holds only when the built-in server has no address; a run configured with one is
  // skipped.
  if (!config.Server(0).Address.empty()) GTEST_SKIP() << "service.ini of this run names a race server";
  client.Connect(config, kOwnId);
  // With no address, Connect starts nothing and the status text stays off line.
  EXPECT_EQ(client.CommState(), qtnCommStopped);
  EXPECT_EQ(qtnRideCommStatusText(client.Status()), "Off line");
}

// A resolver that hangs until it is cancelled (a slow DNS server).
class TStuckResolver : public IqtnRideResolver {
 public:
  std::vector<TqtnRideAddress> Resolve(const std::string&, const std::string&,
                                       const std::atomic<bool>& aCancel) override {
    fEntered = true;
    // The 30 s bound ends the loop only if the client never cancels. fEntered and fCancelled are
    // atomic because the comm thread writes them while the test thread reads them.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!aCancel.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    fCancelled = aCancel.load();
    return {};
  }
  std::atomic<bool> fEntered{false};
  std::atomic<bool> fCancelled{false};
};

TEST(RideClientThreadedTest, ASlowResolverNeverBlocksTheUiThread) {
  auto resolver = std::make_shared<TStuckResolver>();
  TqtnRideClientProtocol client;
  client.SetResolver(resolver);
  client.SetHost("race.example");
  client.Start();
  ASSERT_TRUE(Eventually([&] { return resolver->fEntered.load(); }));
  // While the resolver hangs, the comm state is starting and the status is connecting.
  EXPECT_EQ(client.CommState(), qtnCommStarting);
  EXPECT_EQ(client.Status(), qtnRideStatusConnecting);
  // None of these waits for the resolver.
  TqtnNetOwnStateRec own;
  own.OwnState = qtnOwnStateJoin;
  client.SetOwnState(own);
  EXPECT_EQ(client.GetOwnState().OwnState, qtnOwnStateJoin);
  client.SetClientId(12);
  client.SetOnReply([](std::uint8_t) {});
  client.SetSendInterval(1);
  const auto before = std::chrono::steady_clock::now();
  client.Stop();
  // Stop must cancel the resolver instead of waiting out its 30 s. It has to return within 20 s,
  // and the resolver must have seen the cancel.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
  EXPECT_TRUE(resolver->fCancelled.load());
  EXPECT_EQ(client.CommState(), qtnCommStopped);
  EXPECT_EQ(client.Status(), qtnRideStatusOffLine);
}

TEST(RideClientThreadedTest, AFailedConnectionEndsTheThreadOffLine) {
  TqtnRideClientProtocol client;
  client.SetHost("");
  client.Start();
  // An empty host makes the start fail on the comm thread. The comm state becomes failed and the
  // status off line.
  ASSERT_TRUE(Eventually([&] { return client.CommState() == qtnCommFailed; }));
  ASSERT_TRUE(Eventually([&] { return client.Status() == qtnRideStatusOffLine; }));
  client.Start();  // does nothing until stopped
  EXPECT_EQ(client.CommState(), qtnCommFailed);
  client.Stop();
  // Stop moves the comm state from failed to stopped.
  EXPECT_EQ(client.CommState(), qtnCommStopped);
}

TEST(RideClientThreadedTest, WrongVersionEndsTheThreadUntilTheNextStart) {
  TqtnRaceServerSim sim;
  TqtnRideClientProtocol client(1);
  client.SetHost("127.0.0.1");
  client.SetPort(sim.Port());
  client.SetClientId(kOwnId);
  client.Start();
  ASSERT_TRUE(sim.WaitForReceived(1));
  sim.SendWrongVersion(1);
  ASSERT_TRUE(Eventually([&] { return client.Status() == qtnRideStatusWrongVersion; }));
  // The thread has ended: no more sends.
  std::this_thread::sleep_for(50ms);
  const std::uint32_t sent = client.SendCounter();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(client.SendCounter(), sent);
  // The comm state stays running though the thread has ended; only Stop changes it.
  EXPECT_EQ(client.CommState(), qtnCommRunning);
  client.Start();  // nothing without a Stop first
  EXPECT_EQ(client.Status(), qtnRideStatusWrongVersion);
  client.Stop();
  // Stop keeps the wrong-version status. Only the next Start clears it and sends again.
  EXPECT_EQ(client.Status(), qtnRideStatusWrongVersion);
  client.Start();
  ASSERT_TRUE(Eventually([&] { return client.SendCounter() > sent; }));
  EXPECT_NE(client.Status(), qtnRideStatusWrongVersion);
  client.Stop();
}

TEST(RideClientThreadedTest, AReplyCallbackMayStopTheClient) {
  TqtnRaceServerSim sim;
  TqtnRideClientProtocol client(1);
  client.SetHost("127.0.0.1");
  client.SetPort(sim.Port());
  client.SetClientId(kOwnId);
  std::atomic<int> calls{0};
  client.SetOnReply([&](std::uint8_t) {
    ++calls;
    // Stop runs from inside the callback, on the comm thread. The test expects it to return and
    // the client to end off line rather than hang.
    client.Stop();
  });
  client.Start();
  ASSERT_TRUE(sim.WaitForReceived(1));
  sim.SendBare();
  ASSERT_TRUE(Eventually([&] { return calls.load() == 1; }));
  ASSERT_TRUE(Eventually([&] { return client.Status() == qtnRideStatusOffLine; }));
  // A second Stop from the test thread, after the callback's Stop, still leaves the client
  // stopped.
  client.Stop();
  EXPECT_EQ(client.CommState(), qtnCommStopped);
}

// The UI thread changes own state, interval, client id and callback, reads
// snapshots and stops and starts the client while the comm thread sends and
// takes rider lists.
TEST(RideClientThreadedTest, UiThreadChangesWhileTheCommThreadWorks) {
  TqtnRaceServerSim sim;
  TqtnRideClientProtocol client(1);
  client.SetHost("127.0.0.1");
  client.SetPort(sim.Port());
  client.SetClientId(kOwnId);
  std::atomic<int> replies{0};
  client.SetOnReply([&](std::uint8_t) { ++replies; });
  client.Start();
  ASSERT_TRUE(sim.WaitForReceived(1));

  std::atomic<bool> done{false};
  std::thread server([&] {
    // At least 70 riders are needed: the first 35 go out as a long list and the next 35 as a short
    // list.
    const auto riders = qtnSimAllRiders(1000, 70, 3);
    std::uint32_t round = 0;
    while (!done.load()) {
      try {
        // Every third round the lists are addressed to another id, which the client must ignore
        // while still calling back.
        const std::uint32_t id = (round % 3 == 0) ? kOwnId + 1 : kOwnId;
        sim.SendAllRiders(true, id, {riders.begin(), riders.begin() + 35});
        sim.SendAllRiders(false, id, {riders.begin() + 35, riders.begin() + 70});
        sim.SendSkuRiders(true, kOwnId, 2, {{5000, TqtnNetRiderDataLong::Pack(3.0, 30.0, 120.0)}});
        sim.SendJoinAck(kOwnId);
      } catch (const std::exception&) {
        // No client address yet after a restart.
      }
      ++round;
      std::this_thread::sleep_for(1ms);
    }
  });

  const auto end = std::chrono::steady_clock::now() + 600ms;
  int step = 0;
  while (std::chrono::steady_clock::now() < end) {
    TqtnNetOwnStateRec own = client.GetOwnState();
    // Own states 0 to 3, SKU indexes 0 to 4 and intervals 0 to 2 are cycled while sends go on.
    // Interval 0 is among them.
    own.OwnState = static_cast<std::uint8_t>(step % 4);
    own.SkuIndex = static_cast<std::int16_t>(step % 5);
    own.SetDistance(static_cast<float>(step));
    own.SetSpeed(8.0f);
    own.SetPower(200.0f);
    client.SetOwnState(own);
    client.SetSendInterval(static_cast<std::uint8_t>(step % 3));
    client.SetClientId(step % 7 == 0 ? kOwnId + 1 : kOwnId);
    if (step % 5 == 0) client.SetOnReply([&](std::uint8_t) { replies.fetch_add(1); });
    // At steps divisible by 11 the callback is cleared, even on step 0 and step 55, which first
    // set one.
    if (step % 11 == 0) client.SetOnReply(nullptr);
    (void)client.PeerState().PeersOfSkus({1, 2, 3});
    (void)qtnRideCommStatusText(client.Status());
    // Every 50th step restarts the client. This gives the server thread windows with no client
    // address, which its catch absorbs.
    if (step % 50 == 49) {
      client.Stop();
      client.Start();
    }
    ++step;
    std::this_thread::sleep_for(500us);
  }
  // After the loop the id and callback are restored, so a fresh reply shows the client still takes
  // packets.
  client.SetClientId(kOwnId);
  client.SetOnReply([&](std::uint8_t) { replies.fetch_add(1); });
  const int before = replies.load();
  EXPECT_TRUE(Eventually([&] { return replies.load() > before; }));
  done = true;
  // Joining before the scope ends is required, since destroying a joinable std::thread calls
  // std::terminate.
  server.join();
  client.Stop();
  EXPECT_EQ(client.CommState(), qtnCommStopped);
  EXPECT_GT(sim.ReceivedCount(), 2u);
}

}  // namespace
}  // namespace qtn

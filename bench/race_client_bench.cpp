// The race client on its comm thread draining rider lists from the loopback
// simulator: 1,000 or 10,000 riders as type-5 (per SKU, 40 a packet) or
// type-8 (all riders, 35 a packet) lists at capacity, sent as fast as the
// client takes them, with at most 64 datagrams in flight (throughput; the
// latency then includes the wait behind the datagrams queued before) or one
// at a time (latency of a single datagram). Reports datagrams per second and
// the latency from the simulator's send to the reply callback, which runs
// right after the list reached the peer state.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "network/race_client/ride_client_protocol.h"
#include "network/race_client/testing/race_server_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kOwnId = 77;
constexpr std::size_t kRing = 4096;  // more than the window

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// One round of list packets for aRiders riders.
std::vector<qtn::TqtnNetBytes> BuildRound(std::size_t aRiders, bool aSkuLists) {
  std::vector<qtn::TqtnNetBytes> packets;
  const auto riders = qtn::qtnSimAllRiders(1, aRiders, 1);
  if (aSkuLists) {
    const std::size_t per = qtn::TqtnNetSkuRidersPacket::LongCapacity;
    for (std::size_t first = 0; first < riders.size(); first += per) {
      qtn::TqtnNetSkuRidersPacket packet;
      packet.Init(true, kOwnId, static_cast<std::int16_t>(1 + first / per));
      for (std::size_t i = first; i < std::min(riders.size(), first + per); ++i)
        packet.fEntries.push_back({riders[i].fClientId, riders[i].fData});
      packets.push_back(packet.ToBytes());
    }
  } else {
    const std::size_t per = qtn::TqtnNetAllRidersPacket::LongCapacity;
    for (std::size_t first = 0; first < riders.size(); first += per) {
      qtn::TqtnNetAllRidersPacket packet;
      packet.Init(true, kOwnId);
      for (std::size_t i = first; i < std::min(riders.size(), first + per); ++i) {
        auto entry = riders[i];
        entry.fSkuIndex = static_cast<std::int16_t>(1 + i % 100);
        packet.fEntries.push_back(entry);
      }
      packets.push_back(packet.ToBytes());
    }
  }
  return packets;
}

void BM_RaceClientDrainsRiderLists(benchmark::State& aState) {
  const auto riders = static_cast<std::size_t>(aState.range(0));
  const bool skuLists = aState.range(1) == 5;
  const auto window = static_cast<std::uint64_t>(aState.range(2));
  std::vector<qtn::TqtnNetBytes> round = BuildRound(riders, skuLists);

  qtn::TqtnRaceServerSim sim;
  qtn::TqtnRideClientProtocol client(10);
  client.SetHost("127.0.0.1");
  client.SetPort(sim.Port());
  client.SetClientId(kOwnId);
  std::vector<std::int64_t> sentAt(kRing), doneAt(kRing);
  std::atomic<std::uint64_t> done{0};
  client.SetOnReply([&](std::uint8_t) {
    const std::uint64_t k = done.load(std::memory_order_relaxed);
    doneAt[k % kRing] = NowNs();
    done.store(k + 1, std::memory_order_release);
  });
  client.Start();
  if (!sim.WaitForReceived(1)) {
    aState.SkipWithError("the client sent nothing");
    return;
  }

  std::vector<double> latenciesUs;
  std::uint64_t sent = 0;
  std::uint32_t sequence = 1;
  for (auto _ : aState) {
    for (auto& bytes : round) {
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (sent - done.load(std::memory_order_acquire) >= window) {
        if (Clock::now() > deadline) {
          aState.SkipWithError("a datagram was lost");
          client.Stop();
          return;
        }
        std::this_thread::yield();
      }
      auto header = *qtn::TqtnNetPacketHeader::Read(bytes);
      header.fSequence = sequence++;
      header.Write(bytes.data());
      sentAt[sent % kRing] = NowNs();
      sim.SendRaw(bytes);
      ++sent;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (done.load(std::memory_order_acquire) < sent) {
      if (Clock::now() > deadline) {
        aState.SkipWithError("a datagram was lost");
        client.Stop();
        return;
      }
      std::this_thread::yield();
    }
    // Every packet of this round is handled: take their latencies.
    for (std::uint64_t k = sent - round.size(); k < sent; ++k)
      latenciesUs.push_back(static_cast<double>(doneAt[k % kRing] - sentAt[k % kRing]) / 1000.0);
  }
  client.Stop();

  aState.SetItemsProcessed(static_cast<std::int64_t>(sent));
  aState.counters["datagrams/s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
  aState.counters["riders/s"] =
      benchmark::Counter(static_cast<double>(riders) * static_cast<double>(aState.iterations()),
                         benchmark::Counter::kIsRate);
  std::sort(latenciesUs.begin(), latenciesUs.end());
  if (!latenciesUs.empty()) {
    aState.counters["p50_us"] = latenciesUs[latenciesUs.size() / 2];
    aState.counters["p99_us"] = latenciesUs[std::min(latenciesUs.size() - 1, latenciesUs.size() * 99 / 100)];
  }
  aState.counters["peers"] = static_cast<double>(client.PeerState().PeersOfSkus([] {
                                                   qtn::TqtnSkuIdxArray all;
                                                   for (std::int16_t i = 1; i <= 300; ++i) all.push_back(i);
                                                   return all;
                                                 }()).size());
}
BENCHMARK(BM_RaceClientDrainsRiderLists)
    ->ArgNames({"riders", "type", "window"})
    ->ArgsProduct({{1000, 10000}, {5, 8}, {64, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

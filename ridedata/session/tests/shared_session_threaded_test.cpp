// Readers and writers of the session table on real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ridedata/session/shared_session.h"

namespace qtn {
namespace {

// A state whose every value derives from one number.
TqtnTrainerStateRec StateOf(int aValue) {
  // Every field derives from aValue, so a record mixed from two writes shows fields that disagree.
  TqtnTrainerStateRec s;
  const auto f = static_cast<float>(aValue);
  s.TimeStamp = aValue;
  s.RidingTime = aValue;
  s.Distance = f;
  s.RideSpeed = f;
  s.Cadence = f;
  s.Energy = f;
  s.DisplayPower = f;
  s.SerialParts = {aValue, aValue, aValue, aValue};
  s.Dorv.SimulatedGrade = f;
  s.Dorv.ControllerState = static_cast<std::uint8_t>(aValue);
  return s;
}

bool Consistent(const TqtnTrainerStateRec& aState) {
  // SerialParts[0] serves as the reference value that every other field is compared with.
  const int v = aState.SerialParts[0];
  const auto f = static_cast<float>(v);
  // The int values used here are small enough to convert exactly to float and double.
  return aState.TimeStamp == v && aState.RidingTime == v && aState.Distance == f && aState.RideSpeed == f &&
         aState.Cadence == f && aState.Energy == f && aState.DisplayPower == f && aState.SerialParts[3] == v &&
         aState.Dorv.SimulatedGrade == f && aState.Dorv.ControllerState == static_cast<std::uint8_t>(v);
}

TEST(SharedSessionThreads, ReadersNeverSeeAMixedRecord) {
  TqtnSharedSession table;
  const int index = table.NewSession();
  table.SetTrainerState(index, StateOf(0));
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      // Writer 0 stores even values and writer 1 odd ones (i*2+w), so the two writers never store
      // the same record.
      for (int i = 1; i <= 20000; ++i) table.SetTrainerState(index, StateOf(i * 2 + w));
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        // StateOf leaves Extrapolate at 0, so GetTrainerState returns the distance unchanged and
        // it must still match the other fields.
        if (!Consistent(table.GetTrainerState(index))) mixed.fetch_add(1);
        const TqtnTrainerRequestRec q = table.GetTrainerRequest(index);
        // The request writer always sets TotalMass and CdA equal, so any difference means a torn
        // read.
        if (q.TotalMass != q.CdA) mixed.fetch_add(1);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 20000; ++i) {
      TqtnTrainerRequestRec q;
      q.TotalMass = q.CdA = static_cast<float>(i);
      table.SetTrainerRequest(index, q);
    }
  });
  // Threads 0, 1 and 4 are the writers. The readers, 2 and 3, are stopped only after every writer
  // has finished, so they overlap all the writes.
  threads[0].join();
  threads[1].join();
  threads[4].join();
  stop = true;
  threads[2].join();
  threads[3].join();
  EXPECT_EQ(mixed.load(), 0);
}

TEST(SharedSessionThreads, ConcurrentRequestUpdatesLoseNoFields) {
  TqtnSharedSession table;
  const int index = table.NewSession();
  constexpr int kRounds = 10000;
  std::thread renderer([&] {
    // Each lambda increments one field. If updates did not take turns, one thread's stored copy
    // could overwrite the other's increment.
    for (int i = 0; i < kRounds; ++i) table.UpdateTrainerRequest(index, [](TqtnTrainerRequestRec& r) { r.RouteGrade += 1; });
  });
  std::thread application([&] {
    for (int i = 0; i < kRounds; ++i) table.UpdateTrainerRequest(index, [](TqtnTrainerRequestRec& r) { r.TorqueSlope += 1; });
  });
  renderer.join();
  application.join();
  const auto r = table.GetTrainerRequest(index);
  // Ten thousand increments of 1 from 0 are exact in float, so an exact comparison holds.
  EXPECT_EQ(r.RouteGrade, static_cast<float>(kRounds));
  EXPECT_EQ(r.TorqueSlope, static_cast<float>(kRounds));
}

}  // namespace
}  // namespace qtn

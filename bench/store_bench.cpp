// Save and load of an EAV collection of 10,000 entities with 40 attributes
// each (texts, integers, doubles, Booleans and date-times).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/io/cached_file_stream.h"
#include "support/store/eav_simple.h"

namespace {

// Builds 10,000 entities, each with 40 attributes named "0" to "39".
std::shared_ptr<yrn::TyrnEavCollectionSimple> MakeCollection() {
  auto c = yrn::TyrnEavCollectionSimple::Create();
  for (int i = 0; i < 10000; ++i) {
    auto e = yrn::TyrnEavEntitySimple::Create(c->NewID());
    for (int k = 0; k < 40; ++k) {
      const std::string name = std::to_string(k);
      // The kind rotates with k % 5: k = 7 gives case 2, the double i * 0.25 + 7.
      switch (k % 5) {
        case 0: e->SetAttribute(name, yrn::TyrnVariant("value text " + std::to_string(i * 40 + k))); break;
        case 1: e->SetAttribute(name, yrn::TyrnVariant(std::int64_t{i} * k)); break;
        case 2: e->SetAttribute(name, yrn::TyrnVariant(i * 0.25 + k)); break;
        case 3: e->SetAttribute(name, yrn::TyrnVariant((i + k) % 2 == 0)); break;
        default: e->SetAttribute(name, yrn::TyrnVariant::DateTime(45000.5 + i)); break;
      }
    }
    c->AddUnchecked(e);
  }
  return c;
}

std::filesystem::path BenchFile() {
  struct TDir {
    // The folder is made on the first call and removed at exit; a failed mkdtemp aborts rather
    // than let benchmarks write to an unmade path.
    TDir() {
      char pattern[] = "/tmp/zelvo-bench-store-XXXXXX";
      if (::mkdtemp(pattern) == nullptr) std::abort();
      fPath = pattern;
    }
    ~TDir() { std::filesystem::remove_all(fPath); }
    std::filesystem::path fPath;
  };
  static const TDir dir;
  return dir.fPath / "bench.data";
}

// The whole save: encoding, writing a temporary file, fsync and rename.
void BM_EavSaveToFile(benchmark::State& aState) {
  auto c = MakeCollection();
  // Each iteration writes the same path again.
  for (auto _ : aState) c->SaveToFile(BenchFile(), 0);
  // Bytes processed are the last file's size times the iteration count, giving a rate in bytes per
  // second.
  aState.SetBytesProcessed(aState.iterations() * yrn::yrnGetFileSize(BenchFile()));
}
BENCHMARK(BM_EavSaveToFile)->Unit(benchmark::kMillisecond);

// Encoding alone, into memory.
void BM_EavSaveToMemory(benchmark::State& aState) {
  auto c = MakeCollection();
  std::int64_t size = 0;
  for (auto _ : aState) {
    yrn::TyrnMemoryStream stream;
    c->SaveToStream(stream, 0);
    // Only the last encoding's size is kept, which the bytes-processed rate uses.
    size = stream.GetSize();
  }
  aState.SetBytesProcessed(aState.iterations() * size);
}
BENCHMARK(BM_EavSaveToMemory)->Unit(benchmark::kMillisecond);

void BM_EavLoadFromFile(benchmark::State& aState) {
  // The file is written once before timing, and the same collection object loads it on every pass.
  MakeCollection()->SaveToFile(BenchFile(), 0);
  yrn::TyrnEavCollectionSimple c;
  for (auto _ : aState) c.LoadFromFile(BenchFile(), 0);
  aState.SetBytesProcessed(aState.iterations() * yrn::yrnGetFileSize(BenchFile()));
}
BENCHMARK(BM_EavLoadFromFile)->Unit(benchmark::kMillisecond);

}  // namespace

// Installing a 200 MB video package: the signature check alone (one pass of
// SHA-256 and ECDSA), unpacking alone, and both as the installation runs
// them, beside `openssl dgst -sha256` of the same file (a process started
// per iteration). Entries are stored, as the service's video files are
// already compressed. Bytes processed are the package's size.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/update/update_install.h"
#include "network/update/update_signature.h"
#include "support/crypto/signature.h"
#include "support/crypto/testing/signing_key.h"
#include "support/io/zip_extract.h"
#include "support/platform/process_spawn.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 20;
constexpr std::size_t kEntrySize = 10u << 20;  // 20 x 10 MiB

// TPackage builds the package once in a temporary folder named after the process id. The folder is
// wiped first so leftovers from an earlier run with the same pid cannot mix in. The entry data
// adds up to 200 MiB (kEntries times kEntrySize). The package is then signed, and
// BM_CheckSignature reads that signature as the file name plus .sig.
struct TPackage {
  TPackage() {
    fFolder = fs::temp_directory_path() / ("zelvo-update-bench-" + std::to_string(::getpid()));
    fs::remove_all(fFolder);
    fs::create_directories(fFolder / "temp");
    fs::create_directories(fFolder / "updates");
    fs::create_directories(fFolder / "videodef");
    fs::create_directories(fFolder / "package");
    fFile = fFolder / "package" / "video.zip";
    std::vector<std::vector<char>> lData(kEntries, std::vector<char>(kEntrySize));
    // The fixed seed gives the same random bytes on every run, so each run measures the same
    // package.
    std::mt19937_64 lRandom(42);
    for (auto& lEntry : lData) {
      // The i + 8 <= size bound stops before a partial word; each entry is 10 MiB, a multiple of
      // 8, so every byte is written.
      for (std::size_t i = 0; i + 8 <= lEntry.size(); i += 8) {
        const std::uint64_t lValue = lRandom();
        std::memcpy(lEntry.data() + i, &lValue, 8);
      }
    }
    int lError = 0;
    zip_t* lZip = zip_open(fFile.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &lError);
    if (lZip == nullptr) throw std::runtime_error("cannot make the package");
    for (int i = 0; i < kEntries; ++i) {
      // A freep of 0 leaves the buffers owned by lData, and libzip reads them when the archive is
      // written at zip_close, so lData must stay alive until after the close below.
      zip_source_t* lSource = zip_source_buffer(lZip, lData[i].data(), lData[i].size(), 0);
      const zip_int64_t lIndex = zip_file_add(lZip, ("clips/clip" + std::to_string(i) + ".mp4").c_str(), lSource, 0);
      // ZIP_CM_STORE keeps every entry uncompressed, so unpacking is copying rather than
      // inflating.
      zip_set_file_compression(lZip, static_cast<zip_uint64_t>(lIndex), ZIP_CM_STORE, 0);
    }
    if (zip_close(lZip) != 0) throw std::runtime_error("cannot write the package");
    fKey.SignFile(fFile);
    fSize = static_cast<std::int64_t>(fs::file_size(fFile));
  }
  ~TPackage() { fs::remove_all(fFolder); }

  fs::path fFolder;
  fs::path fFile;
  std::int64_t fSize = 0;
  yrn::test::TyrnTestSigningKey fKey;
};

// A function-local static builds the package on first use by whichever benchmark runs first and
// shares it with the other three; its destructor removes the folder at program exit.
TPackage& Package() {
  static TPackage lPackage;
  return lPackage;
}

void BM_CheckSignature(benchmark::State& aState) {
  TPackage& lPackage = Package();
  const auto lKey = lPackage.fKey.PublicKeyDer();
  for (auto _ : aState) yrn::yrnVerifyFileSignature(lPackage.fFile, lPackage.fFile.string() + ".sig", lKey);
  aState.SetBytesProcessed(aState.iterations() * lPackage.fSize);
}
BENCHMARK(BM_CheckSignature)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Unpack(benchmark::State& aState) {
  TPackage& lPackage = Package();
  // Every iteration extracts into the same videodef folder, which is not emptied between
  // iterations.
  for (auto _ : aState) yrn::yrnExtractZipSafely(lPackage.fFile, lPackage.fFolder / "videodef");
  aState.SetBytesProcessed(aState.iterations() * lPackage.fSize);
}
BENCHMARK(BM_Unpack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckAndUnpack(benchmark::State& aState) {
  TPackage& lPackage = Package();
  qtn::TqtnUpdateInstallContext lContext;
  lContext.TempFolder = lPackage.fFolder / "temp";
  lContext.UpdatesFolder = lPackage.fFolder / "updates";
  lContext.VideoDefFolder = lPackage.fFolder / "videodef";
  lContext.ProgramFile = lPackage.fFolder / "zelvo";
  lContext.PublicKey = lPackage.fKey.PublicKeyDer();
  // The service's files as the installation checks them, kept outside temp:
  // the installation removes what it installed from there.
  const fs::path lServed = lPackage.fFolder / "served";
  fs::create_directories(lServed);
  const fs::path lVersions = lServed / "version.ini";
  FILE* lOut = std::fopen(lVersions.c_str(), "wb");
  if (lOut == nullptr) throw std::runtime_error("cannot write version.ini");
  std::fputs("[VER]\nvideo=1\n", lOut);
  std::fclose(lOut);
  // version.ini and video.zip each get a signature whose preamble names the file; the video
  // preamble carries 1, the same value as the video= line written above.
  lPackage.fKey.SignFile(lVersions, {}, qtn::qtnUpdateSignedPreamble("version.ini", ""));
  fs::copy_file(lPackage.fFile, lServed / "video.zip", fs::copy_options::overwrite_existing);
  lPackage.fKey.SignFile(lServed / "video.zip", {}, qtn::qtnUpdateSignedPreamble("video.zip", "1"));
  qtn::TqtnUpdateItems lItems;
  lItems.Video[0] = true;
  for (auto _ : aState) {
    // Untimed setup runs before each install. The version.ini installed last time is removed from
    // updates, and the four files are linked back into temp. fs::remove returns false without
    // throwing when a file is absent, as on the first iteration. Hard links avoid copying 200 MiB
    // per iteration; they need served and temp on one filesystem, and both sit under fFolder.
    aState.PauseTiming();
    fs::remove(lContext.UpdatesFolder / "version.ini");
    for (const char* lName : {"version.ini", "version.ini.sig", "video.zip", "video.zip.sig"}) {
      fs::remove(lContext.TempFolder / lName);
      fs::create_hard_link(lServed / lName, lContext.TempFolder / lName);
    }
    aState.ResumeTiming();
    qtn::qtnInstallUpdates(lContext, lItems);
  }
  aState.SetBytesProcessed(aState.iterations() * lPackage.fSize);
}
BENCHMARK(BM_CheckAndUnpack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslDgstSha256(benchmark::State& aState) {
  TPackage& lPackage = Package();
  for (auto _ : aState) {
    // A new openssl process runs each iteration, so process start-up is inside the time; the
    // digest goes to /dev/null, and the wait is bounded at five minutes.
    const pid_t lPid = yrn::yrnSpawnProgram("/usr/bin/openssl", {"dgst", "-sha256", "-out", "/dev/null", lPackage.fFile.string()});
    yrn::yrnWaitProcessesEnded({lPid}, std::chrono::minutes(5));
  }
  aState.SetBytesProcessed(aState.iterations() * lPackage.fSize);
}
BENCHMARK(BM_OpensslDgstSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

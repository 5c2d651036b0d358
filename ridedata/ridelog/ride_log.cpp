#include "ridedata/ridelog/ride_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "support/crypto/sha1.h"
#include "support/io/byte_order.h"
#include "support/io/io_error.h"
#include "support/io/rename_no_replace.h"
#include "support/io/safe_file.h"

namespace qtn {
namespace {

constexpr std::size_t kPointSize = qtnRideLogPointSize;
// Blank records are reserved in chunks of this many records.
constexpr int kReserveChunkRecords = 1080;

[[noreturn]] void ThrowIo(const std::string& aWhat, const std::filesystem::path& aFile, int aErrno) {
  throw yrn::EyrnIo("TqtnRideLog: " + aWhat + " " + aFile.string() + ": " + std::strerror(aErrno));
}

// A file descriptor closed when it goes out of scope.
struct TFd {
  int fd = -1;
  explicit TFd(int aFd) : fd(aFd) {}
  ~TFd() {
    if (fd >= 0) ::close(fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Release() {
    const int result = fd;
    fd = -1;
    return result;
  }
};

// A ride's definition holds far fewer parts than this: a count beyond it
// is no definition of a live file.
constexpr std::int32_t kMostDefinitionParts = 1 << 16;
// Records are read in chunks of this many.
constexpr std::size_t kReadChunkRecords = 1080;

// aCount bytes at aOffset of an open file; false (errno set) on a read
// error, or with errno 0 where the file ends first.
bool PreadAll(int aFd, std::uint8_t* aData, std::size_t aCount, std::uint64_t aOffset) {
  std::size_t done = 0;
  while (done < aCount) {
    const ssize_t n = ::pread(aFd, aData + done, aCount - done, static_cast<off_t>(aOffset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = 0;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The most records the point area of a live file with aWritten written
// points can hold: the block that holds them and the next one, which the
// writer reserves before the last blank record is used (and a resume
// completes). A longer file is none the program wrote.
std::int64_t MostRecordsFor(std::int64_t aWritten) {
  return (aWritten / TqtnRideLog::BlockRecords + 2) * TqtnRideLog::BlockRecords;
}

// What a scan of an open live file needs of it: the header and the
// definition, the records up to the first one that is not written, and
// the rest of the point area where that is no longer than a live file of
// those points can be (MostRecordsFor); so the time and memory a file
// costs are bounded by its written points, not by its size (a sparse file
// of any length costs a few MB). aSize is the file's size. False (errno
// set) on a read error, with EINVAL where the file is no regular file (a
// FIFO, a device: opened without waiting and never read).
bool ReadLiveFile(int aFd, std::vector<std::uint8_t>& aOut, std::uint64_t& aSize) {
  aOut.clear();
  struct stat st {};
  if (::fstat(aFd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  aSize = static_cast<std::uint64_t>(st.st_size);
  const auto readMore = [&](std::uint64_t aCount) {
    const std::size_t at = aOut.size();
    aCount = std::min<std::uint64_t>(aCount, aSize - at);
    aOut.resize(at + static_cast<std::size_t>(aCount));
    if (PreadAll(aFd, aOut.data() + at, static_cast<std::size_t>(aCount), at)) return true;
    aOut.resize(at);
    return errno == 0;  // the file got shorter: the scan judges what is there
  };
  constexpr std::size_t head = TqtnRideLog::HeaderSize + 4;
  if (!readMore(head)) return false;
  if (aOut.size() < head || yrn::yrnGetLe<std::uint16_t>(aOut.data()) != TqtnRideLog::Version) return true;
  const auto count = static_cast<std::int32_t>(yrn::yrnGetLe<std::uint32_t>(aOut.data() + TqtnRideLog::HeaderSize));
  if (count < 0 || count > kMostDefinitionParts) return true;
  if (!readMore(static_cast<std::uint64_t>(count) * TqtnRideLogDefPart::Size)) return false;
  if (aOut.size() < head + static_cast<std::size_t>(count) * TqtnRideLogDefPart::Size) return true;
  const std::size_t points = aOut.size();
  // The written records, a chunk at a time.
  std::int64_t written = 0;
  for (bool more = true; more;) {
    const std::size_t at = aOut.size();
    if (!readMore(kReadChunkRecords * kPointSize)) return false;
    const std::size_t records = (aOut.size() - points) / kPointSize;
    more = aOut.size() > at;
    for (std::size_t i = static_cast<std::size_t>(written); more && i < records; ++i) {
      if (qtnClassifyRideLogRecord(aOut.data() + points + kPointSize * i) != TqtnRideLogRecordKind::Written) {
        more = false;
        break;
      }
      ++written;
    }
  }
  // The rest, where a live file of those points can be that long.
  const std::uint64_t area = aSize - points;
  if (area / kPointSize > static_cast<std::uint64_t>(MostRecordsFor(written))) return true;
  return readMore(area);
}

bool PwriteAll(int aFd, const std::uint8_t* aData, std::size_t aCount, std::int64_t aOffset) {
  std::size_t done = 0;
  while (done < aCount) {
    const ssize_t n = ::pwrite(aFd, aData + done, aCount - done, static_cast<off_t>(aOffset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

const std::vector<std::uint8_t>& BlankChunk() {
  static const std::vector<std::uint8_t> chunk(kReserveChunkRecords * kPointSize, 0xFF);
  return chunk;
}

// Moves a damaged file aside under "<name>.damaged", or ".damaged.1",
// ".damaged.2", ... when that name is taken; never replaces a kept copy.
// Raises when the file cannot be moved (it then stays where it is).
void MoveAside(const std::filesystem::path& aFile) {
  for (unsigned long n = 0;; ++n) {
    std::filesystem::path target = aFile;
    target += n == 0 ? std::string(".damaged") : ".damaged." + std::to_string(n);
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) continue;
    if (::renameat2(AT_FDCWD, aFile.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {
      // No RENAME_NOREPLACE on this file system: the name was free a moment ago.
      std::filesystem::rename(aFile, target, ec);
      if (!ec) return;
      ThrowIo("cannot keep the damaged file aside as", target, ec.value());
    }
    ThrowIo("cannot keep the damaged file aside as", target, errno);
  }
}

}  // namespace

// What a live file holds, read by the one rule for written and blank
// records.
struct TqtnRideLog::TLiveFileScan {
  bool Usable = false;
  std::uint16_t Version = 0;
  float StartOffset = 0;
  TqtnRideLogDef Definition;
  std::size_t PointsOffset = 0;
  std::int64_t Records = 0;   // whole records in the point area
  std::size_t Tail = 0;       // bytes of a record cut short at the end
  std::int64_t Written = 0;   // written points from the start

  // aBytes as ReadLiveFile read them from a file of aSize bytes: a file
  // of which they are not all is longer than a live file of its written
  // points can be, and so no live file.
  static TLiveFileScan Scan(const std::vector<std::uint8_t>& aBytes, std::uint64_t aSize) {
    TLiveFileScan scan;
    if (aBytes.size() < HeaderSize) return scan;
    scan.Version = yrn::yrnGetLe<std::uint16_t>(aBytes.data());
    if (scan.Version != TqtnRideLog::Version) return scan;
    scan.StartOffset = yrn::yrnGetLe<float>(aBytes.data() + 6);
    const std::size_t defSize =
        scan.Definition.Read(std::span<const std::uint8_t>(aBytes).subspan(HeaderSize));
    if (defSize == 0) return scan;
    scan.PointsOffset = HeaderSize + defSize;
    const std::size_t area = aBytes.size() - scan.PointsOffset;
    scan.Records = static_cast<std::int64_t>(area / kPointSize);
    scan.Tail = area % kPointSize;
    const std::uint8_t* records = aBytes.data() + scan.PointsOffset;
    auto kind = [&](std::int64_t i) { return qtnClassifyRideLogRecord(records + kPointSize * i); };
    std::int64_t i = 0;
    while (i < scan.Records && kind(i) == TqtnRideLogRecordKind::Written) ++i;
    scan.Written = i;
    if (aBytes.size() != aSize) return scan;
    // The point being written when the writer stopped may be cut short.
    if (i < scan.Records && kind(i) == TqtnRideLogRecordKind::Torn) ++i;
    // Everything after it is blank, or space that was never written.
    for (; i < scan.Records; ++i) {
      const auto k = kind(i);
      if (k != TqtnRideLogRecordKind::Blank && k != TqtnRideLogRecordKind::Empty) return scan;
    }
    scan.Usable = true;
    return scan;
  }
};

TqtnRideLog::TqtnRideLog() { Clear(); }

TqtnRideLog::~TqtnRideLog() { CloseFile(); }

void TqtnRideLog::Clear() {
  fVersion = Version;
  fStartOffset = 0;
  fDefinition.Clear();
  fPoints.clear();
  fPoints.reserve(BlockRecords);
  ResetStats();
  fDistance = 0;
  fElapsed = 0;
  fEnergy = 0;
  fActivities.clear();
}

void TqtnRideLog::Init() {
  Clear();
  fFile = -1;
  fAppend = false;
}

void TqtnRideLog::ResetStats() noexcept {
  for (auto* s : {&fGrade, &fSpeed, &fHeartRate, &fCadence, &fPower, &fChannel6}) s->Reset();
}

namespace {

constexpr std::size_t kMostNameBytes = 200;
constexpr std::size_t kDigestDigits = 16;
// '~', the digits and the closing '.'.
constexpr std::size_t kMarkBytes = kDigestDigits + 2;

bool UnsafeInFileName(char aChar) {
  const auto u = static_cast<unsigned char>(aChar);
  return u < 0x20 || u == 0x7F || aChar == '/' || aChar == '\\' || aChar == ':' || aChar == '*' ||
         aChar == '?' || aChar == '"' || aChar == '<' || aChar == '>' || aChar == '|';
}

bool DotOrBlank(char aChar) { return aChar == '.' || aChar == ' '; }

// The part of a name that a file name can keep: no leading or trailing
// dots or blanks, unsafe characters replaced by '_', at most aMost bytes
// cut at a whole UTF-8 character; "ride" when nothing is left. Only the
// kept part is looked at (a name may be long).
std::string KeptPart(std::string_view aName, std::size_t aMost) {
  const auto first = aName.find_first_not_of(". ");
  if (first == std::string_view::npos) return "ride";
  aName.remove_prefix(first);
  std::size_t end = aName.size();
  while (end > 0 && DotOrBlank(aName[end - 1])) --end;
  std::size_t cut = std::min(end, aMost);
  // Do not split a UTF-8 sequence.
  if (cut < end)
    while (cut > 0 && (static_cast<unsigned char>(aName[cut]) & 0xC0u) == 0x80u) --cut;
  std::string out;
  out.reserve(cut);
  for (char c : aName.substr(0, cut)) out.push_back(UnsafeInFileName(c) ? '_' : c);
  if (out.empty()) out = "ride";
  return out;
}

}  // namespace

// A ride's live file is named after the ride. Names that can stand as a
// file name as they are ("plain": 1 to 200 bytes, neither starting nor
// ending with a dot or a blank, no control character and none of
// / \ : * ? " < > |) are their own file name, as they always were, so an
// unfinished ride of such a name is found as before.
//
// Any other name gets the part of it that is kept (the leading and trailing
// dots and blanks dropped, those characters replaced by '_', cut at a whole
// UTF-8 character) followed by '~', the first 16 hex digits of the SHA-1
// of the whole name's bytes, and a '.':
//   "Col du Galibier."  ->  "Col du Galibier~<16 hex>."
// Why no two rides share a file:
// - two plain names are different file names (each is its own);
// - the name made for any other name ends with '.', which a plain name
//   never does, so it is never a plain name's file name;
// - two other names share a file only if their kept parts and the first
//   64 bits of the SHA-1 digests of the two different names are the same:
//   by chance, about once in 2^64 (one in 10^19) for a pair.
// The made name is at most 200 bytes too (a kept part of at most 182).
// The file name "<made name>.ride_state" keeps that dot: "...~<hex>..ride_state".
// A live file left by an older version for a name that is not plain (named
// by its kept part alone) is not looked for: that file name is a plain
// name's, and may be another ride's.
bool TqtnRideLog::PlainFileName(std::string_view aName) noexcept {
  if (aName.empty() || aName.size() > kMostNameBytes) return false;
  if (DotOrBlank(aName.front()) || DotOrBlank(aName.back())) return false;
  return std::none_of(aName.begin(), aName.end(), UnsafeInFileName);
}

std::string TqtnRideLog::SafeFileComponent(std::string_view aName) {
  if (PlainFileName(aName)) return std::string(aName);
  std::string out = KeptPart(aName, kMostNameBytes - kMarkBytes);
  out += '~';
  out += yrn::yrnSha1Hex(aName).substr(0, kDigestDigits);
  out += '.';
  return out;
}

std::string TqtnRideLog::SafeFileComponentStart(std::string_view aName) {
  if (PlainFileName(aName)) return std::string(aName);
  return KeptPart(aName, kMostNameBytes - kMarkBytes) + '~';
}

bool TqtnRideLog::ShareLiveFile(std::string_view aName, std::string_view aOther) {
  if (aName == aOther) return true;
  // A plain name's file is its own: no other name has it.
  if (PlainFileName(aName) || PlainFileName(aOther)) return false;
  // Only names of the same kept part are worth their digests.
  if (KeptPart(aName, kMostNameBytes - kMarkBytes) != KeptPart(aOther, kMostNameBytes - kMarkBytes)) return false;
  return SafeFileComponent(aName) == SafeFileComponent(aOther);
}

std::filesystem::path TqtnRideLog::LiveFilePath(const std::filesystem::path& aFolder, std::string_view aRideName) {
  return aFolder / (SafeFileComponent(aRideName) + ".ride_state");
}

std::int64_t TqtnRideLog::RecordOffset(std::int64_t aIndex) const noexcept {
  return static_cast<std::int64_t>(HeaderSize + fDefinition.ByteSize()) + aIndex * static_cast<std::int64_t>(kPointSize);
}

void TqtnRideLog::Notify(TqtnRideLogWriteStep aStep, std::int64_t aArgument) const {
  if (fObserver) fObserver(aStep, aArgument);
}

std::optional<TqtnRideIdentity> TqtnRideLog::LiveFileIdentity(const std::filesystem::path& aFileName) {
  TFd fd(::open(aFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto readAt = [&](std::uint8_t* aData, std::size_t aCount, std::size_t aOffset) {
    std::size_t done = 0;
    while (done < aCount) {
      const ssize_t n = ::pread(fd.fd, aData + done, aCount - done, static_cast<off_t>(aOffset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  // The header, then the definition: its part count is bounded by the
  // file's size before anything more is read.
  std::vector<std::uint8_t> bytes(HeaderSize + 4);
  if (!readAt(bytes.data(), bytes.size(), 0) || yrn::yrnGetLe<std::uint16_t>(bytes.data()) != Version)
    return std::nullopt;
  const auto count = static_cast<std::int32_t>(yrn::yrnGetLe<std::uint32_t>(bytes.data() + HeaderSize));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (count < 0 || count > kMostDefinitionParts ||
      static_cast<std::uint64_t>(count) > (size - bytes.size()) / TqtnRideLogDefPart::Size)
    return std::nullopt;
  bytes.resize(bytes.size() + static_cast<std::size_t>(count) * TqtnRideLogDefPart::Size);
  if (!readAt(bytes.data() + HeaderSize + 4, bytes.size() - HeaderSize - 4, HeaderSize + 4)) return std::nullopt;
  TqtnRideLogDef definition;
  if (definition.Read(std::span<const std::uint8_t>(bytes).subspan(HeaderSize)) == 0) return std::nullopt;
  return definition.Identity();
}

std::optional<std::int64_t> TqtnRideLog::LiveFileWrittenPoints(const std::filesystem::path& aFileName) {
  TFd fd(::open(aFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.fd < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint64_t size = 0;
  if (!ReadLiveFile(fd.fd, bytes, size)) return std::nullopt;
  const TLiveFileScan scan = TLiveFileScan::Scan(bytes, size);
  if (!scan.Usable) return std::nullopt;
  return scan.Written;
}

bool TqtnRideLog::MoveLiveFile(const std::filesystem::path& aFrom, const std::filesystem::path& aTo) noexcept {
  const int error = yrn::yrnRenameNoReplace(aFrom, aTo);
  errno = error;
  return error == 0;
}

void TqtnRideLog::CreateFile(const std::filesystem::path& aFileName, float aStartOffset,
                             const TqtnRideLogDef& aDefinition) {
  CloseFile();
  Clear();
  fDefinition = aDefinition;
  fStartOffset = aStartOffset;
  fFileName = aFileName;
  fFileId.reset();

  std::vector<std::uint8_t> bytes(HeaderSize);
  yrn::yrnPutLe<std::uint16_t>(bytes.data(), fVersion);
  yrn::yrnPutLe<std::uint32_t>(bytes.data() + 2, 0);
  yrn::yrnPutLe(bytes.data() + 6, aStartOffset);
  fDefinition.Write(bytes);
  bytes.resize(bytes.size() + BlockRecords * kPointSize, 0xFF);
  // Replaces an older file of that name in one step.
  yrn::yrnSafeReplaceFile(aFileName, bytes);

  TFd fd(::open(aFileName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (fd.fd < 0) ThrowIo("cannot open", aFileName, errno);
  if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) ThrowIo("cannot lock", aFileName, errno);
  NoteFileOpened(fd.fd);
  fFile = fd.Release();
  fFileWritten = 0;
  fFileRecords = BlockRecords;
  fAppend = true;
}

TqtnRideLogPoint& TqtnRideLog::AddPoint() {
  if (fPoints.size() == fPoints.capacity()) fPoints.reserve(fPoints.size() + BlockRecords);
  fPoints.emplace_back();
  return fPoints.back();
}

void TqtnRideLog::CommitPoint() { Commit(false); }

void TqtnRideLog::CommitPointCumulative() { Commit(true); }

void TqtnRideLog::Commit(bool aCumulative) {
  if (fPoints.empty()) throw std::runtime_error("TqtnRideLog: range error");
  TqtnRideLogPoint& p = fPoints.back();
  if (aCumulative) {
    fElapsed = p.Elapsed;
    fDistance = p.Distance;
    fEnergy = p.Energy;
  } else {
    fElapsed += p.Elapsed;
    fDistance += p.Distance;
    fEnergy += p.Energy;
    p.Elapsed = fElapsed;
    p.Distance = fDistance;
    p.Energy = fEnergy;
  }
  UpdateStats(p);
  if (!fAppend || fFile < 0) return;

  p.Marker = 0;
  p.TrailMarker = 0;
  p.Grade = 0;
  p.Reserved = 0;
  p.Channel6 = 0;
  const std::int64_t index = fFileWritten;
  // Reserve the next block before the last blank record is used, so that
  // a written point is always followed by a blank record.
  if (index + 1 >= fFileRecords) ReserveBlock();
  Notify(TqtnRideLogWriteStep::BeforePointWrite, index);
  const auto bytes = p.Encode();
  WriteRecord(index, bytes.data(), bytes.size());
  Notify(TqtnRideLogWriteStep::AfterPointWrite, index);
  SyncFile();
  fFileWritten = index + 1;
  Notify(TqtnRideLogWriteStep::AfterPointSync, index);
}

void TqtnRideLog::WriteRecord(std::int64_t aIndex, const std::uint8_t* aBytes, std::size_t aCount) {
  if (!PwriteAll(fFile, aBytes, aCount, RecordOffset(aIndex))) ThrowIo("cannot write", fFileName, errno);
}

void TqtnRideLog::SyncFile() {
  const int result = fSync ? fSync(fFile) : ::fdatasync(fFile);
  if (result != 0) ThrowIo("cannot sync", fFileName, errno);
}

void TqtnRideLog::ReserveBlock() {
  const auto& chunk = BlankChunk();
  for (int done = 0; done < BlockRecords; done += kReserveChunkRecords) {
    WriteRecord(fFileRecords + done, chunk.data(), chunk.size());
    Notify(TqtnRideLogWriteStep::ReserveChunk, done + kReserveChunkRecords);
  }
  SyncFile();
  fFileRecords += BlockRecords;
  Notify(TqtnRideLogWriteStep::AfterReserveSync, fFileRecords);
}

void TqtnRideLog::CloseFile() noexcept {
  if (fFile >= 0) ::close(fFile);
  fFile = -1;
  fAppend = false;
}

void TqtnRideLog::NoteFileOpened(int aFd) {
  struct stat st {};
  if (::fstat(aFd, &st) == 0)
    fFileId = std::make_pair(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

std::filesystem::path TqtnRideLog::CurrentFileName() const {
  const auto holds = [this](const std::filesystem::path& aName) {
    struct stat st {};
    return ::lstat(aName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && fFileId &&
           *fFileId == std::make_pair(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
  };
  if (fFileName.empty()) return {};
  if (!fFileId) return fFileName;  // never opened: the name it was given
  if (holds(fFileName)) return fFileName;
  // Moved while the log held it (a save of the rides, TqtnLiveStateSave): the
  // kernel knows the open file's name now.
  if (fFile >= 0) {
    std::error_code ec;
    const std::filesystem::path now = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fFile), ec);
    if (!ec && holds(now)) return now;
  }
  return {};
}

void TqtnRideLog::DeleteFile() {
  // The file where it is now; never a file that took its old name.
  const std::filesystem::path name = CurrentFileName();
  CloseFile();
  if (name.empty()) return;
  std::error_code ec;
  std::filesystem::remove(name, ec);
}

void TqtnRideLog::SaveToFile(const std::filesystem::path& aFileName) const {
  std::vector<std::uint8_t> bytes(HeaderSize);
  yrn::yrnPutLe<std::uint16_t>(bytes.data(), fVersion);
  yrn::yrnPutLe<std::uint32_t>(bytes.data() + 2, static_cast<std::uint32_t>(fPoints.size()));
  yrn::yrnPutLe(bytes.data() + 6, fStartOffset);
  fDefinition.Write(bytes);
  std::size_t at = bytes.size();
  bytes.resize(at + fPoints.size() * kPointSize);
  for (const auto& p : fPoints) {
    p.Encode(&bytes[at]);
    at += kPointSize;
  }
  yrn::yrnSafeReplaceFile(aFileName, bytes);
}

void TqtnRideLog::LoadFromFile(const std::filesystem::path& aFileName) {
  CloseFile();
  Clear();
  yrn::yrnRemoveLeftoverTempFiles(aFileName);  // of saves a kill interrupted
  const std::vector<std::uint8_t> bytes = yrn::yrnReadWholeFile(aFileName);
  if (bytes.size() < HeaderSize || yrn::yrnGetLe<std::uint16_t>(bytes.data()) != Version) {
    throw yrn::EyrnIo("TqtnRideLog: not a ride log " + aFileName.string());
  }
  const auto count = static_cast<std::int32_t>(yrn::yrnGetLe<std::uint32_t>(bytes.data() + 2));
  const std::size_t defSize = fDefinition.Read(std::span<const std::uint8_t>(bytes).subspan(HeaderSize));
  if (defSize == 0 || count < 0 ||
      static_cast<std::uint64_t>(count) > (bytes.size() - HeaderSize - defSize) / kPointSize) {
    fDefinition.Clear();
    throw yrn::EyrnIo("TqtnRideLog: not a ride log " + aFileName.string());
  }
  fStartOffset = yrn::yrnGetLe<float>(bytes.data() + 6);
  fPoints.resize(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < fPoints.size(); ++i) {
    fPoints[i] = TqtnRideLogPoint::Decode(&bytes[HeaderSize + defSize + i * kPointSize]);
  }
  StatsFromPoints();
  BuildActivityList();
}

bool TqtnRideLog::CheckFile(const std::filesystem::path& aFileName) {
  CloseFile();
  TFd fd(::open(aFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.fd < 0) {
    // A link in place of the file is not a ride log.
    if (errno == ELOOP) MoveAside(aFileName);
    return false;
  }
  std::vector<std::uint8_t> bytes;
  std::uint64_t size = 0;
  if (!ReadLiveFile(fd.fd, bytes, size)) {
    if (errno == EINVAL) {
      ::close(fd.Release());
      MoveAside(aFileName);
    }
    return false;
  }
  ::close(fd.Release());
  if (TLiveFileScan::Scan(bytes, size).Usable) return true;
  MoveAside(aFileName);
  return false;
}

bool TqtnRideLog::Resume(const std::filesystem::path& aFileName) {
  CloseFile();
  Clear();
  fFileName = aFileName;
  fFileId.reset();
  yrn::yrnRemoveLeftoverTempFiles(aFileName);  // of a CreateFile a kill interrupted

  TFd fd(::open(aFileName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.fd < 0) {
    if (errno == ENOENT) return false;
    if (errno == ELOOP) {
      MoveAside(aFileName);
      return false;
    }
    ThrowIo("cannot open", aFileName, errno);
  }
  if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) ThrowIo("cannot lock", aFileName, errno);
  NoteFileOpened(fd.fd);
  std::vector<std::uint8_t> bytes;
  std::uint64_t size = 0;
  if (!ReadLiveFile(fd.fd, bytes, size)) {
    const int error = errno;
    if (error == EINVAL) {
      ::close(fd.Release());
      MoveAside(aFileName);
      return false;
    }
    ThrowIo("cannot read", aFileName, error);
  }
  // A regular file: its writes wait as usual.
  if (const int flags = ::fcntl(fd.fd, F_GETFL); flags >= 0) ::fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK);
  TLiveFileScan scan = TLiveFileScan::Scan(bytes, size);
  if (!scan.Usable) {
    ::close(fd.Release());
    MoveAside(aFileName);
    return false;
  }

  fVersion = scan.Version;
  fStartOffset = scan.StartOffset;
  fDefinition = scan.Definition;
  fPoints.reserve(static_cast<std::size_t>((scan.Written / BlockRecords + 1) * BlockRecords));
  for (std::int64_t i = 0; i < scan.Written; ++i) {
    fPoints.push_back(TqtnRideLogPoint::Decode(&bytes[scan.PointsOffset + kPointSize * static_cast<std::size_t>(i)]));
  }
  StatsFromPoints();
  if (scan.Written < MinimumPoints) {
    ::close(fd.Release());
    DeleteFile();
    return false;
  }

  // Bring the point area back into shape: cut a record left short by a
  // torn reservation, blank everything after the written points, and keep
  // whole blocks with at least one blank record.
  fFile = fd.fd;
  bool changed = false;
  if (scan.Tail != 0) {
    if (::ftruncate(fd.fd, static_cast<off_t>(RecordOffset(scan.Records))) != 0) {
      fFile = -1;
      ThrowIo("cannot truncate", aFileName, errno);
    }
    changed = true;
  }
  try {
    const std::uint8_t* records = bytes.data() + scan.PointsOffset;
    for (std::int64_t i = scan.Written; i < scan.Records;) {
      if (std::memcmp(records + kPointSize * i, qtnBlankRideLogRecord().data(), kPointSize) == 0) {
        ++i;
        continue;
      }
      std::int64_t end = i + 1;
      while (end < scan.Records && end - i < kReserveChunkRecords &&
             std::memcmp(records + kPointSize * end, qtnBlankRideLogRecord().data(), kPointSize) != 0) {
        ++end;
      }
      WriteRecord(i, BlankChunk().data(), static_cast<std::size_t>(end - i) * kPointSize);
      changed = true;
      i = end;
    }
    std::int64_t target = (scan.Records + BlockRecords - 1) / BlockRecords * BlockRecords;
    if (target <= scan.Written) target += BlockRecords;
    for (std::int64_t i = scan.Records; i < target; i += kReserveChunkRecords) {
      const std::int64_t n = std::min<std::int64_t>(kReserveChunkRecords, target - i);
      WriteRecord(i, BlankChunk().data(), static_cast<std::size_t>(n) * kPointSize);
      changed = true;
    }
    if (changed) SyncFile();
    fFileRecords = target;
  } catch (...) {
    fFile = -1;
    throw;
  }
  fFile = fd.Release();
  fFileWritten = scan.Written;
  fAppend = true;
  BuildActivityList();
  return true;
}

const TqtnRideLogPoint& TqtnRideLog::GetPoint(int aIndex) const {
  if (aIndex < 0 || aIndex >= PointCount()) throw std::runtime_error("TqtnRideLog: range error");
  return fPoints[static_cast<std::size_t>(aIndex)];
}

TqtnRideLogPoint& TqtnRideLog::Point(int aIndex) {
  if (aIndex < 0 || aIndex >= PointCount()) throw std::runtime_error("TqtnRideLog: range error");
  return fPoints[static_cast<std::size_t>(aIndex)];
}

bool TqtnRideLog::FindDistanceRange(float aFrom, float aTo, int& aFirst, int& aLast) const {
  aFirst = -1;
  aLast = -1;
  const int n = PointCount();
  for (int i = 0; i < n; ++i) {
    if (fPoints[static_cast<std::size_t>(i)].Distance >= aFrom) {
      aFirst = i;
      break;
    }
  }
  for (int i = 0; i < n; ++i) {
    if (fPoints[static_cast<std::size_t>(i)].Distance > aTo) {
      aLast = i - 1;
      break;
    }
  }
  return aFirst >= 0 && aLast >= 0;
}

TqtnRideLog::TResampledSeries TqtnRideLog::GetResampledSeries(int aCount) const {
  std::vector<float> power, grade, heartRate, cadence;
  for (const auto& p : fPoints) {
    power.push_back(p.Power);
    grade.push_back(p.Grade);
    heartRate.push_back(p.HeartRate);
    cadence.push_back(p.Cadence);
  }
  const auto decimate = [aCount](const std::vector<float>& aValues) {
    const auto out = yrn::yrnDecimateSingle(aValues, static_cast<std::int32_t>(aValues.size()), aCount);
    return std::vector<float>(out.begin(), out.end());
  };
  return {decimate(power), decimate(grade), decimate(heartRate), decimate(cadence)};
}

void TqtnRideLog::UpdateStats(const TqtnRideLogPoint& aPoint) noexcept {
  fGrade.Add(aPoint.Grade);
  fSpeed.Add(aPoint.Speed);
  fHeartRate.Add(aPoint.HeartRate);
  fCadence.Add(aPoint.Cadence);
  fPower.Add(aPoint.Power);
  fChannel6.Add(aPoint.Channel6);
}

void TqtnRideLog::StatsFromPoints() noexcept {
  for (const TqtnRideLogPoint& point : fPoints) UpdateStats(point);
  if (!fPoints.empty()) {
    fElapsed = fPoints.back().Elapsed;
    fDistance = fPoints.back().Distance;
    fEnergy = fPoints.back().Energy;
  }
}

TqtnRideStatsRec TqtnRideLog::GetStats() const noexcept {
  TqtnRideStatsRec s;
  s.Elapsed = fElapsed;
  s.Distance = fDistance;
  s.Energy = fEnergy;
  s.HeartRateMinimum = fHeartRate.Minimum;
  s.SpeedMinimum = fSpeed.Minimum;
  s.CadenceLast = fCadence.Previous;
  s.CadenceMaximum = fCadence.Maximum;
  s.Channel6Last = fChannel6.Previous;
  s.GradeLast = fGrade.Previous;
  s.Channel6Maximum = fChannel6.Maximum;
  s.PowerMinimum = fPower.Minimum;
  s.HeartRateMean = fHeartRate.Mean;
  s.GradeMaximum = fGrade.Maximum;
  s.AverageSpeed = fSpeed.Mean;
  s.PowerMean = fPower.Mean;
  s.CadenceMinimum = fCadence.Minimum;
  s.Channel6Minimum = fChannel6.Minimum;
  s.GradeMinimum = fGrade.Minimum;
  s.CadenceMean = fCadence.Mean;
  s.HeartRateLast = fHeartRate.Previous;
  s.Channel6Mean = fChannel6.Mean;
  s.HeartRateMaximum = fHeartRate.Maximum;
  s.GradeMean = fGrade.Mean;
  s.SpeedLast = fSpeed.Previous;
  s.SpeedMaximum = fSpeed.Maximum;
  s.PowerLast = fPower.Previous;
  s.PowerMaximum = fPower.Maximum;
  if (fElapsed > 1.0) s.AverageSpeed = static_cast<float>(fDistance / fElapsed);
  return s;
}

void TqtnRideLog::AssignActivities(bool aSplitAtParts, bool aLapsDoNotSplit) {
  if (!fPoints.empty()) fPoints[0].Activity = 0;
  int current = 0;
  int lastLaps = 0;
  int lastPart = 0;
  for (std::size_t i = 1; i < fPoints.size(); ++i) {
    const TqtnRideLogPoint& p = fPoints[i - 1];
    TqtnRideLogPoint& q = fPoints[i];
    const TqtnRideLogLocation at = fDefinition.LocateDistance(fStartOffset + q.Distance);
    if (at.Laps != lastLaps && !aLapsDoNotSplit) {
      ++current;
      lastLaps = at.Laps;
      lastPart = at.Part;
    } else if (aSplitAtParts && at.Part != lastPart) {
      ++current;
      lastLaps = at.Laps;
      lastPart = at.Part;
    } else {
      // Pauses count in whole minutes: 30 minutes apart does not split.
      const double ms = std::nearbyint((q.TimeStamp - p.TimeStamp) * 86400000.0);
      if (std::fabs(ms) >= 31.0 * 60000.0) ++current;
    }
    q.Activity = static_cast<std::uint8_t>(current);
  }
  BuildActivityList();
}

void TqtnRideLog::BuildActivityList() {
  fActivities.clear();
  const int n = PointCount();
  if (n < 2) return;
  int first = 0;
  for (int i = 1; i <= n; ++i) {
    if (i < n && fPoints[static_cast<std::size_t>(i)].Activity == fPoints[static_cast<std::size_t>(first)].Activity) {
      continue;
    }
    // A run that begins at one of the last two points is not listed.
    if (first < n - 2) {
      TqtnLogActivity a;
      a.First = first;
      a.Last = i - 1;
      const float distance =
          fPoints[static_cast<std::size_t>(a.Last)].Distance - fPoints[static_cast<std::size_t>(a.First)].Distance;
      a.Skip = (a.Last - a.First < 5 || distance < 100.0f) ? 1 : 0;
      fActivities.push_back(a);
    }
    first = i;
  }
}

TqtnLogActivity TqtnRideLog::GetActivity(int aIndex) const {
  if (aIndex < 0 || aIndex >= ActivityCount()) throw std::runtime_error("TqtnRideLog: range error");
  return fActivities[static_cast<std::size_t>(aIndex)];
}

}  // namespace qtn

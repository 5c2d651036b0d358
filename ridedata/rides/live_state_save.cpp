#include "ridedata/rides/live_state_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "ridedata/ridelog/ride_log.h"
#include "support/crypto/sha1.h"
#include "support/io/safe_file.h"
#include "support/text/message_excerpt.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

constexpr const char* cJournalHead = "zelvo ride_state moves 2";
// The journal an older version wrote: the rides file by its path and the
// size and SHA-1 of the text saved there.
constexpr const char* cJournalHeadV1 = "zelvo ride_state moves 1";
// A journal names a few files per row that moves.
constexpr std::size_t cMostJournalBytes = 16u << 20;
// A rides file is never this long.
constexpr std::uint64_t cMostRidesBytes = 256u << 20;
constexpr std::string_view cParkedPrefix = ".parked-";
constexpr std::string_view cRideStateExtension = ".ride_state";

std::string Hex(std::string_view aText) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const char ch : aText) {
    const auto c = static_cast<unsigned char>(ch);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::optional<std::string> Unhex(std::string_view aHex) {
  if (aHex.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < aHex.size(); i += 2) {
    const int high = digit(aHex[i]), low = digit(aHex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

bool Sha1Hex(std::string_view aText) {
  return aText.size() == 40 && aText.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string ErrorText(int aErrno) { return std::system_category().message(aErrno); }

bool Present(const fs::path& aPath) {
  struct stat st {};
  return ::lstat(aPath.c_str(), &st) == 0;
}

void Move(const fs::path& aFrom, const fs::path& aTo) {
  if (!TqtnRideLog::MoveLiveFile(aFrom, aTo)) throw std::runtime_error(ErrorText(errno));
}

void SyncFolder(const fs::path& aFolder) {
  const int fd = ::open(aFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open the folder: " + ErrorText(errno));
  const int rc = ::fsync(fd);
  const int code = errno;
  ::close(fd);
  if (rc != 0 && code != EINVAL) throw std::runtime_error("cannot sync the folder: " + ErrorText(code));
}

// True when aFile is a regular file of aSize bytes whose SHA-1 is aDigest
// (hex). Opened without waiting (a FIFO or a device is no rides file) and
// looked at before anything is read.
bool FileHolds(const fs::path& aFile, std::uint64_t aSize, const std::string& aDigest) {
  if (aSize > cMostRidesBytes) return false;
  const int fd = ::open(aFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool holds = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == aSize;
  yrn::TyrnSha1Context context;
  yrn::yrnSha1Init(context);
  std::uint64_t done = 0;
  std::vector<char> buffer(1u << 16);
  while (holds && done < aSize) {
    const ssize_t n = ::read(fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), aSize - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) holds = false;
    if (!holds) break;
    yrn::yrnSha1Update(context, buffer.data(), static_cast<std::uint32_t>(n));
    done += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return holds && done == aSize && yrn::yrnSha1DigestToHex(yrn::yrnSha1Final(context)) == aDigest;
}

// False when aFile is there but is no regular file (looked at without
// waiting: a FIFO is opened and never read).
bool RegularOrMissing(const fs::path& aFile) {
  const int fd = ::open(aFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

enum class TDirection { Forward, Back, Unknown };

struct TJournal {
  int Version = 2;
  // Version 2: the rows of the rides file before the save and after it.
  std::string RowsBefore, RowsAfter;
  // Version 1: the rides file and the text saved there.
  fs::path RidesFile;
  std::uint64_t Size = 0;
  std::string Digest;
  struct TEntry {
    std::string Parked, From, To;  // To empty: set aside
  };
  std::vector<TEntry> Entries;
  // The journal file as read.
  fs::path File;
  dev_t Device = 0;
  ino_t Inode = 0;

  std::string Text() const {
    std::string text = std::string(cJournalHead) + "\nrows " + RowsBefore + " " + RowsAfter + "\n";
    for (const TEntry& e : Entries) {
      if (e.To.empty())
        text += "aside " + Hex(e.Parked) + " " + Hex(e.From) + "\n";
      else
        text += "move " + Hex(e.Parked) + " " + Hex(e.From) + " " + Hex(e.To) + "\n";
    }
    return text + "end\n";
  }

  // Which way its parked files go: by the rows the rides file holds now
  // (an older journal: by its rides file).
  TDirection Direction(const std::string& aRowsNow) const {
    if (Version == 1) {
      if (!RegularOrMissing(RidesFile))
        throw std::runtime_error("the journal of moves \"" + File.string() + "\" cannot be used (its rides file \"" +
                                 RidesFile.string() + "\" is not a regular file), so it moves nothing");
      return FileHolds(RidesFile, Size, Digest) ? TDirection::Forward : TDirection::Back;
    }
    if (aRowsNow == RowsAfter) return TDirection::Forward;
    if (aRowsNow == RowsBefore) return TDirection::Back;
    return TDirection::Unknown;
  }

  // nullopt when there is no journal; raises when there is one that does
  // not read or is not the program's own.
  static std::optional<TJournal> Read(const fs::path& aFile) {
    const auto fail = [&aFile](const std::string& aWhy) -> std::runtime_error {
      return std::runtime_error("the journal of moves \"" + aFile.string() + "\" cannot be used (" + aWhy +
                                "), so it moves nothing");
    };
    const int fd = ::open(aFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) return std::nullopt;
    if (fd < 0) throw fail(ErrorText(errno));
    TJournal journal;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw fail("it is not a regular file");
    }
    journal.File = aFile;
    journal.Device = st.st_dev;
    journal.Inode = st.st_ino;
    std::string bytes;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int code = errno;
        ::close(fd);
        throw fail(ErrorText(code));
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
      if (bytes.size() > cMostJournalBytes) {
        ::close(fd);
        throw fail("it is longer than a journal can be");
      }
    }
    ::close(fd);
    std::istringstream lines(bytes);
    std::string line;
    bool ended = false, rides = false;
    if (!std::getline(lines, line) || (line != cJournalHead && line != cJournalHeadV1))
      throw fail("it does not begin as a journal does");
    journal.Version = line == cJournalHead ? 2 : 1;
    std::set<std::string> parkedNames, fromNames, toNames;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string kind, a, b, c, extra;
      words >> kind >> a >> b >> c;
      if (ended || (words >> extra)) throw fail("it holds more than a journal does");
      if (kind == "end" && a.empty()) {
        ended = true;
      } else if (journal.Version == 2 && kind == "rows" && !rides) {
        if (!Sha1Hex(a) || !Sha1Hex(b) || !c.empty()) throw fail("its rows line does not read");
        journal.RowsBefore = a;
        journal.RowsAfter = b;
        rides = true;
      } else if (journal.Version == 1 && kind == "rides" && !rides) {
        const std::optional<std::string> path = Unhex(a);
        if (!path || path->empty() || path->find('\0') != std::string::npos || b.empty() || b.size() > 19 ||
            !Sha1Hex(c) || b.find_first_not_of("0123456789") != std::string::npos)
          throw fail("its rides line does not read");
        journal.RidesFile = *path;
        journal.Size = std::stoull(b);
        journal.Digest = c;
        rides = true;
      } else if ((kind == "move" || (journal.Version == 2 && kind == "aside")) && rides) {
        const bool aside = kind == "aside";
        if (aside != c.empty()) throw fail("a move does not read");
        const std::optional<std::string> parked = Unhex(a), from = Unhex(b);
        const std::optional<std::string> to = aside ? std::optional<std::string>("") : Unhex(c);
        if (!parked || !from || !to) throw fail("a move does not read");
        if (!TqtnLiveStateSave::ParkedName(*parked)) throw fail("a parked name is not \".parked-<n>\"");
        if (!TqtnLiveStateSave::RideStateName(*from) || (!aside && !TqtnLiveStateSave::RideStateName(*to)))
          throw fail("a move names a place that is no ride-state file");
        if (!parkedNames.insert(*parked).second || !fromNames.insert(*from).second ||
            (!aside && !toNames.insert(*to).second))
          throw fail("it names a file twice");
        journal.Entries.push_back({*parked, *from, *to});
      } else {
        throw fail("a line does not read");
      }
    }
    if (!ended) throw fail("it is not whole");
    return journal;
  }

  // Removes the journal file where it is still the one that was read.
  void Remove(const fs::path& aFile, const fs::path& aFolder) const {
    struct stat st {};
    if (::lstat(aFile.c_str(), &st) != 0 || st.st_dev != Device || st.st_ino != Inode) return;
    if (::unlink(aFile.c_str()) == 0) SyncFolder(aFolder);
  }
};

// The folder the rides set aside are kept in, made when missing; raises
// when it is not a folder of its own (a link, a file).
fs::path SetAsideFolder(const fs::path& aFolder) {
  const fs::path folder = aFolder / TqtnLiveStateSave::SetAsideFolderName;
  if (::mkdir(folder.c_str(), 0700) == 0) {
    SyncFolder(aFolder);
  } else if (errno != EEXIST) {
    throw std::runtime_error("cannot make the folder \"" + folder.string() + "\": " + ErrorText(errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw std::runtime_error("\"" + folder.string() + "\" is not a folder");
  return folder;
}

// Sets a parked ride aside: into the set-aside folder under its old file
// name (numbered when that is taken, never replacing a file), or deleted
// when it holds fewer written points than a resume keeps. Returns where
// it went (empty: deleted).
fs::path SetAside(const fs::path& aFolder, const fs::path& aParked, const std::string& aFrom) {
  const std::optional<std::int64_t> written = TqtnRideLog::LiveFileWrittenPoints(aParked);
  if (written && *written < TqtnRideLog::MinimumPoints) {
    if (::unlink(aParked.c_str()) != 0) throw std::runtime_error(ErrorText(errno));
    return {};
  }
  const fs::path folder = SetAsideFolder(aFolder);
  const std::string stem = aFrom.substr(0, aFrom.size() - cRideStateExtension.size());
  for (std::int32_t n = 1;; ++n) {
    const fs::path target =
        folder / (n == 1 ? aFrom : stem + "-" + std::to_string(n) + std::string(cRideStateExtension));
    if (TqtnRideLog::MoveLiveFile(aParked, target)) {
      SyncFolder(folder);
      return target;
    }
    if (errno != EEXIST || n >= 100000) throw std::runtime_error(ErrorText(errno));
  }
}

// What the rider is told of a journal whose rides file holds neither the
// save's rows nor the rows before it.
std::string KeptUnresolved(const fs::path& aFolder, const fs::path& aFile, const TJournal& aJournal) {
  std::string text = "the rides file holds neither the rides of the save that left the journal \"" +
                     aFile.string() + "\" nor those before it, so its unfinished rides are kept where they are";
  std::string kept;
  for (const TJournal::TEntry& entry : aJournal.Entries) {
    const fs::path parked = aFolder / entry.Parked;
    if (!Present(parked)) continue;
    kept += (kept.empty() ? ": " : ", ") + std::string("\"") + parked.string() + "\" (the ride of \"" +
            yrn::yrnMessageExcerpt(entry.From) + "\"" + (entry.To.empty() ? ", set aside by the save" : "") + ")";
  }
  return text + kept +
         "; they go to their places when the rides file holds the rides of that save again, or those before it, "
         "and the next save of your rides sets them aside in \"" +
         (aFolder / TqtnLiveStateSave::SetAsideFolderName).string() + "\"";
}

// Resolves a journal in aFolder the way aDirection gives.
std::vector<TqtnLiveStateMoveFailure> ResolveJournal(const fs::path& aFolder,
                                                     const std::function<TDirection(const TJournal&)>& aDirection,
                                                     const TqtnLiveStateSaveObserver& aObserver,
                                                     bool aSetAsideIfNeither = false) {
  const fs::path file = aFolder / TqtnLiveStateSave::JournalName;
  const std::optional<TJournal> journal = TJournal::Read(file);
  if (!journal) return {};
  const TDirection direction = aDirection(*journal);
  if (direction == TDirection::Unknown && !aSetAsideIfNeither)
    return {{{}, {}, KeptUnresolved(aFolder, file, *journal)}};
  // Neither way (at a save, which writes rows of its own): every parked
  // ride is set aside.
  const bool forward = direction != TDirection::Back;
  const bool allAside = direction == TDirection::Unknown;
  const auto notify = [&aObserver](TqtnLiveStateSaveStep aStep, const fs::path& aPath) {
    if (aObserver) aObserver(aStep, aPath);
  };
  std::vector<TqtnLiveStateMoveFailure> failures;
  for (const TJournal::TEntry& entry : journal->Entries) {
    const fs::path parked = aFolder / entry.Parked;
    if (!Present(parked)) continue;
    TqtnLiveStateMove move;
    move.From = aFolder / entry.From;
    if (!entry.To.empty()) move.To = aFolder / entry.To;
    move.Aside = entry.To.empty() || allAside;
    try {
      notify(forward ? TqtnLiveStateSaveStep::Place : TqtnLiveStateSaveStep::Unpark, parked);
      if (!forward)
        Move(parked, move.From);
      else if (move.Aside)
        SetAside(aFolder, parked, entry.From);
      else
        Move(parked, move.To);
    } catch (const std::exception& e) {
      failures.push_back({move, parked, e.what(), !forward});
    }
  }
  try {
    notify(TqtnLiveStateSaveStep::PlaceSync, aFolder);
    SyncFolder(aFolder);
  } catch (const std::exception& e) {
    failures.push_back({{}, {}, "the unfinished rides moved in \"" + aFolder.string() +
                                    "\" could not be kept on disk (" + e.what() + ")"});
  }
  if (!failures.empty()) return failures;
  // The journal is done with; one left behind is resolved again, moving nothing.
  try {
    notify(TqtnLiveStateSaveStep::Done, file);
    journal->Remove(file, aFolder);
  } catch (const std::exception&) {
  }
  return failures;
}

}  // namespace

TqtnLiveStateSave::TqtnLiveStateSave(fs::path aRidesFile, std::string aText, std::string aRowsBefore,
                                     std::string aRowsAfter, TqtnLiveStateSaveObserver aObserver)
    : fRidesFile(std::move(aRidesFile)),
      fText(std::move(aText)),
      fRowsBefore(std::move(aRowsBefore)),
      fRowsAfter(std::move(aRowsAfter)),
      fObserver(std::move(aObserver)) {}

std::string TqtnLiveStateSave::RowsDigest(std::vector<std::pair<std::string, std::string>> aRows) {
  std::stable_sort(aRows.begin(), aRows.end(),
                   [](const auto& aA, const auto& aB) { return aA.first < aB.first; });
  std::string bytes;
  for (const auto& [name, identity] : aRows)
    bytes += std::to_string(name.size()) + ":" + name + std::to_string(identity.size()) + ":" + identity;
  return yrn::yrnSha1Hex(bytes);
}

bool TqtnLiveStateSave::ParkedName(std::string_view aName) {
  if (!aName.starts_with(cParkedPrefix)) return false;
  const std::string_view number = aName.substr(cParkedPrefix.size());
  return !number.empty() && number.size() <= 9 &&
         number.find_first_not_of("0123456789") == std::string_view::npos && (number == "0" || number[0] != '0');
}

bool TqtnLiveStateSave::RideStateName(std::string_view aName) {
  return aName.size() > cRideStateExtension.size() && aName.ends_with(cRideStateExtension) &&
         aName.front() != '.' && aName.find('/') == std::string_view::npos &&
         aName.find('\0') == std::string_view::npos;
}

bool TqtnLiveStateSave::Unchanged() const {
  return FileHolds(fRidesFile, fText.size(), yrn::yrnSha1Hex(fText));
}

void TqtnLiveStateSave::Notify(TqtnLiveStateSaveStep aStep, const fs::path& aPath) const {
  if (fObserver) fObserver(aStep, aPath);
}

void TqtnLiveStateSave::Add(const fs::path& aFolder, std::vector<TqtnLiveStateMove> aMoves) {
  if (aMoves.empty()) return;
  TFolder folder;
  folder.Folder = aFolder;
  folder.Parked.resize(aMoves.size());
  folder.Moves = std::move(aMoves);
  fFolders.push_back(std::move(folder));
}

void TqtnLiveStateSave::PrepareFolder(TFolder& aFolder) {
  TJournal journal;
  journal.RowsBefore = fRowsBefore;
  journal.RowsAfter = fRowsAfter;
  std::vector<fs::path> parked;
  for (std::size_t n = 0; parked.size() < aFolder.Moves.size(); ++n) {
    const fs::path park = aFolder.Folder / (".parked-" + std::to_string(n));
    if (Present(park)) continue;
    const TqtnLiveStateMove& move = aFolder.Moves[parked.size()];
    journal.Entries.push_back({park.filename().string(), move.From.filename().string(),
                               move.Aside ? std::string() : move.To.filename().string()});
    parked.push_back(park);
  }
  const fs::path file = aFolder.Folder / JournalName;
  Notify(TqtnLiveStateSaveStep::Journal, file);
  const std::string text = journal.Text();
  aFolder.Journal = true;  // resolved after a failure from here on, whether or not it was written
  yrn::yrnSafeReplaceFile(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0600);
  for (std::size_t i = 0; i < parked.size(); ++i) {
    try {
      Notify(TqtnLiveStateSaveStep::Park, parked[i]);
      Move(aFolder.Moves[i].From, parked[i]);
    } catch (const std::exception& e) {
      const TqtnLiveStateMove& move = aFolder.Moves[i];
      throw std::runtime_error(Describe(move) + " could not be " +
                               (move.Aside ? "set aside" : move.Row > 0 ? "moved with it" : "moved out of the way") +
                               " in \"" + aFolder.Folder.string() + "\" (from \"" + move.From.filename().string() +
                               (move.Aside ? "" : "\" to \"" + move.To.filename().string()) + "\": " + e.what() +
                               ")");
    }
    aFolder.Parked[i] = parked[i];
  }
  try {
    Notify(TqtnLiveStateSaveStep::ParkSync, aFolder.Folder);
    SyncFolder(aFolder.Folder);
  } catch (const std::exception& e) {
    throw std::runtime_error("the unfinished rides moved in \"" + aFolder.Folder.string() +
                             "\" could not be kept on disk (" + e.what() + ")");
  }
}

void TqtnLiveStateSave::Prepare() {
  try {
    for (TFolder& folder : fFolders) PrepareFolder(folder);
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what() + Kept(ResolveAll()));
  }
}

std::vector<TqtnLiveStateMoveFailure> TqtnLiveStateSave::ResolveAll() {
  std::vector<TqtnLiveStateMoveFailure> left;
  for (TFolder& folder : fFolders) {
    if (!folder.Journal) continue;
    std::vector<TqtnLiveStateMoveFailure> failures;
    try {
      const TDirection direction = fCommitted ? TDirection::Forward : TDirection::Back;
      failures = ResolveJournal(folder.Folder, [direction](const TJournal&) { return direction; }, fObserver);
    } catch (const std::exception& e) {
      failures.push_back({{}, {}, e.what()});
    }
    for (TqtnLiveStateMoveFailure& failure : failures) {
      // The ride's own words for a file of this save.
      for (std::size_t i = 0; i < folder.Moves.size(); ++i)
        if (!failure.Parked.empty() && folder.Parked[i] == failure.Parked) failure.Move = folder.Moves[i];
      left.push_back(std::move(failure));
    }
  }
  return left;
}

std::vector<TqtnLiveStateMoveFailure> TqtnLiveStateSave::Commit(const std::function<void()>& aWrite,
                                                                std::exception_ptr& aWriteError) {
  aWriteError = nullptr;
  try {
    Notify(TqtnLiveStateSaveStep::Commit, fRidesFile);
    aWrite();
  } catch (...) {
    aWriteError = std::current_exception();
  }
  fCommitted = !aWriteError || Unchanged();
  return ResolveAll();
}

std::vector<TqtnLiveStateMoveFailure> TqtnLiveStateSave::Resolve(const fs::path& aFolder, const std::string& aRowsNow,
                                                                  const TqtnLiveStateSaveObserver& aObserver,
                                                                  bool aSetAsideIfNeither) {
  return ResolveJournal(
      aFolder, [&aRowsNow](const TJournal& aJournal) { return aJournal.Direction(aRowsNow); }, aObserver,
      aSetAsideIfNeither);
}

std::vector<std::pair<fs::path, fs::path>> TqtnLiveStateSave::Pending(const fs::path& aFolder,
                                                                     const std::string& aRowsNow) {
  std::vector<std::pair<fs::path, fs::path>> pending;
  std::optional<TJournal> journal;
  TDirection direction = TDirection::Unknown;
  try {
    journal = TJournal::Read(aFolder / JournalName);
    if (journal) direction = journal->Direction(aRowsNow);
  } catch (const std::exception&) {
    return pending;
  }
  if (!journal) return pending;
  if (direction == TDirection::Unknown) return pending;
  for (const TJournal::TEntry& entry : journal->Entries) {
    const fs::path parked = aFolder / entry.Parked;
    if (direction == TDirection::Forward && entry.To.empty()) continue;  // set aside: no row's
    if (Present(parked))
      pending.emplace_back(aFolder / (direction == TDirection::Forward ? entry.To : entry.From), parked);
  }
  return pending;
}

std::string TqtnLiveStateSave::Kept(const std::vector<TqtnLiveStateMoveFailure>& aFailures) {
  std::string text;
  for (const TqtnLiveStateMoveFailure& f : aFailures) {
    if (f.Parked.empty()) {
      text += "; " + f.Reason;
      continue;
    }
    const bool aside = f.Move.Aside && !f.Back;
    text += "; " + Describe(f.Move) + " could not be " +
            (aside ? std::string("set aside") : "moved to \"" + (f.Back ? f.Move.From : f.Move.To).filename().string() + "\"") +
            " (" + f.Reason + "): it is kept as \"" + f.Parked.string() + "\" and goes " +
            (f.Back ? "back" : aside ? "to the rides set aside" : "there") + " the next time the rides are read";
  }
  return text;
}

std::string TqtnLiveStateSave::Describe(const TqtnLiveStateMove& aMove) {
  if (aMove.Ride.empty()) return "an unfinished ride";
  const std::string name = "\"" + yrn::yrnMessageExcerpt(aMove.Ride) + "\"";
  if (aMove.Aside) return "the unfinished ride that a deleted, renamed or edited ride named " + name + " left";
  if (aMove.Row <= 0) return "the unfinished ride that a deleted or renamed ride named " + name + " left";
  std::string text = "the unfinished ride of " + name;
  if (aMove.Rows > 1)
    text += " (ride " + std::to_string(aMove.Row) + " of the " + std::to_string(aMove.Rows) + " of that name)";
  return text;
}

}  // namespace qtn

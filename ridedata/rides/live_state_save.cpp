#include "ridedata/rides/live_state_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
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

constexpr const char* cJournalHead = "zelvo ride_state moves 1";
// A journal names a few files per row that moves.
constexpr std::size_t cMostJournalBytes = 16u << 20;
// A rides file is never this long.
constexpr std::uint64_t cMostRidesBytes = 256u << 20;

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

// A file name of the folder, as a journal holds it: one component.
std::optional<std::string> FileNameOf(std::string_view aHex) {
  std::optional<std::string> name = Unhex(aHex);
  if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
      name->find('\0') != std::string::npos)
    return std::nullopt;
  return name;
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

// True when aFile holds aSize bytes whose SHA-1 is aDigest (hex).
bool FileHolds(const fs::path& aFile, std::uint64_t aSize, const std::string& aDigest) {
  if (aSize > cMostRidesBytes) return false;
  const int fd = ::open(aFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool holds = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == aSize;
  yrn::TyrnSha1Context context;
  yrn::yrnSha1Init(context);
  std::uint64_t done = 0;
  std::vector<char> buffer(1u << 16);
  while (holds && done < aSize) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) holds = false;
    if (!holds) break;
    yrn::yrnSha1Update(context, buffer.data(), static_cast<std::uint32_t>(n));
    done += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return holds && done == aSize && yrn::yrnSha1DigestToHex(yrn::yrnSha1Final(context)) == aDigest;
}

struct TJournal {
  fs::path RidesFile;
  std::uint64_t Size = 0;
  std::string Digest;
  struct TEntry {
    std::string Parked, From, To;
  };
  std::vector<TEntry> Entries;

  std::string Text() const {
    std::string text = std::string(cJournalHead) + "\nrides " + Hex(RidesFile.string()) + " " + std::to_string(Size) +
                       " " + Digest + "\n";
    for (const TEntry& e : Entries) text += "move " + Hex(e.Parked) + " " + Hex(e.From) + " " + Hex(e.To) + "\n";
    return text + "end\n";
  }

  // nullopt when there is no journal; raises when there is one that does not read.
  static std::optional<TJournal> Read(const fs::path& aFile) {
    const int fd = ::open(aFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) return std::nullopt;
    const auto fail = [&aFile](const std::string& aWhy) -> std::runtime_error {
      return std::runtime_error("the journal of moves \"" + aFile.string() + "\" cannot be read (" + aWhy + ")");
    };
    if (fd < 0) throw fail(ErrorText(errno));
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
    TJournal journal;
    bool ended = false, rides = false;
    if (!std::getline(lines, line) || line != cJournalHead) throw fail("it does not begin as a journal does");
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string kind, a, b, c, extra;
      words >> kind >> a >> b >> c;
      if (ended || (words >> extra)) throw fail("it holds more than a journal does");
      if (kind == "end" && a.empty()) {
        ended = true;
      } else if (kind == "rides" && !rides) {
        const std::optional<std::string> path = Unhex(a);
        if (!path || path->empty() || b.empty() || b.size() > 19 || c.size() != 40 ||
            b.find_first_not_of("0123456789") != std::string::npos)
          throw fail("its rides line does not read");
        journal.RidesFile = *path;
        journal.Size = std::stoull(b);
        journal.Digest = c;
        rides = true;
      } else if (kind == "move" && rides) {
        const auto parked = FileNameOf(a), from = FileNameOf(b), to = FileNameOf(c);
        if (!parked || !from || !to) throw fail("a move does not read");
        journal.Entries.push_back({*parked, *from, *to});
      } else {
        throw fail("a line does not read");
      }
    }
    if (!ended) throw fail("it is not whole");
    return journal;
  }
};

}  // namespace

TqtnLiveStateSave::TqtnLiveStateSave(fs::path aRidesFile, std::string aText, TqtnLiveStateSaveObserver aObserver)
    : fRidesFile(std::move(aRidesFile)), fText(std::move(aText)), fObserver(std::move(aObserver)) {}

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
  journal.RidesFile = fRidesFile;
  journal.Size = fText.size();
  journal.Digest = yrn::yrnSha1Hex(fText);
  std::vector<fs::path> parked;
  for (std::size_t n = 0; parked.size() < aFolder.Moves.size(); ++n) {
    const fs::path park = aFolder.Folder / (".parked-" + std::to_string(n));
    if (Present(park)) continue;
    const TqtnLiveStateMove& move = aFolder.Moves[parked.size()];
    journal.Entries.push_back(
        {park.filename().string(), move.From.filename().string(), move.To.filename().string()});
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
      throw std::runtime_error(Describe(move) + " could not be moved " +
                               (move.Row > 0 ? "with it" : "out of the way") + " in \"" + aFolder.Folder.string() +
                               "\" (from \"" + move.From.filename().string() + "\" to \"" +
                               move.To.filename().string() + "\": " + e.what() + ")");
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
      failures = Resolve(folder.Folder, fObserver);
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

std::vector<TqtnLiveStateMoveFailure> TqtnLiveStateSave::Resolve(const fs::path& aFolder,
                                                                  const TqtnLiveStateSaveObserver& aObserver) {
  const fs::path file = aFolder / JournalName;
  const std::optional<TJournal> journal = TJournal::Read(file);
  if (!journal) return {};
  const bool committed = FileHolds(journal->RidesFile, journal->Size, journal->Digest);
  const auto notify = [&aObserver](TqtnLiveStateSaveStep aStep, const fs::path& aPath) {
    if (aObserver) aObserver(aStep, aPath);
  };
  std::vector<TqtnLiveStateMoveFailure> failures;
  for (const TJournal::TEntry& entry : journal->Entries) {
    const fs::path parked = aFolder / entry.Parked;
    if (!Present(parked)) continue;
    TqtnLiveStateMove move;
    move.From = aFolder / entry.From;
    move.To = aFolder / entry.To;
    try {
      notify(committed ? TqtnLiveStateSaveStep::Place : TqtnLiveStateSaveStep::Unpark, parked);
      Move(parked, committed ? move.To : move.From);
    } catch (const std::exception& e) {
      failures.push_back({move, parked, e.what(), !committed});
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
    if (::unlink(file.c_str()) == 0) SyncFolder(aFolder);
  } catch (const std::exception&) {
  }
  return failures;
}

std::vector<std::pair<fs::path, fs::path>> TqtnLiveStateSave::Pending(const fs::path& aFolder) {
  std::vector<std::pair<fs::path, fs::path>> pending;
  std::optional<TJournal> journal;
  try {
    journal = TJournal::Read(aFolder / JournalName);
  } catch (const std::exception&) {
    return pending;
  }
  if (!journal) return pending;
  const bool committed = FileHolds(journal->RidesFile, journal->Size, journal->Digest);
  for (const TJournal::TEntry& entry : journal->Entries) {
    const fs::path parked = aFolder / entry.Parked;
    if (Present(parked)) pending.emplace_back(aFolder / (committed ? entry.To : entry.From), parked);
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
    text += "; " + Describe(f.Move) + " could not be moved to \"" +
            (f.Back ? f.Move.From : f.Move.To).filename().string() + "\" (" + f.Reason + "): it is kept as \"" +
            f.Parked.string() + "\" and goes " + (f.Back ? "back" : "there") +
            " the next time the rides are read";
  }
  return text;
}

std::string TqtnLiveStateSave::Describe(const TqtnLiveStateMove& aMove) {
  if (aMove.Ride.empty()) return "an unfinished ride";
  const std::string name = "\"" + yrn::yrnMessageExcerpt(aMove.Ride) + "\"";
  if (aMove.Row <= 0) return "the unfinished ride that a deleted or renamed ride named " + name + " left";
  std::string text = "the unfinished ride of " + name;
  if (aMove.Rows > 1)
    text += " (ride " + std::to_string(aMove.Row) + " of the " + std::to_string(aMove.Rows) + " of that name)";
  return text;
}

}  // namespace qtn

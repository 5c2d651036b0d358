/*
 * Moves ride-state files in step with a save of the rides file, so that a crash at any point
 * leaves each file either where it was or where the save puts it. A TqtnLiveStateSave is built
 * with the rides file, its new text and row digests, and given per-folder moves by Add. Prepare
 * then writes each folder's journal and parks every file under a ".parked-<n>" name. Commit runs
 * the write and sends every parked file forward or back. A journal left by a crash is read by
 * Resolve or Pending, which choose the way by what the rides file holds now.
 */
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
#include "support/io/others_write.h"
#include "support/io/safe_file.h"
#include "support/text/message_excerpt.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

// Read accepts this head and the two below; Text writes only this one, so every journal written
// here is version 3.
constexpr const char* cJournalHead = "zelvo ride_state moves 3";
// Journals older versions wrote: the rows alone (2); the rides file by its
// path and the size and SHA-1 of the text saved there (1).
constexpr const char* cJournalHeadV2 = "zelvo ride_state moves 2";
constexpr const char* cJournalHeadV1 = "zelvo ride_state moves 1";
// A journal names a few files per row that moves.
constexpr std::size_t cMostJournalBytes = 16u << 20;
// A rides file is never this long.
constexpr std::uint64_t cMostRidesBytes = 256u << 20;
// The start of every parked name; ParkedName requires one to six-plus digits after it, as
// PrepareFolder makes them.
constexpr std::string_view cParkedPrefix = ".parked-";
// Both RideStateName and SetAside cut or check this ending.
constexpr std::string_view cRideStateExtension = ".ride_state";

// Two lowercase hex digits per byte, high nibble first, so any file name, including one with
// spaces, is one word of a journal line; "A" gives "41".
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

// The inverse of Hex: an odd length, an uppercase digit or any non-hex character gives nullopt
// rather than a partial result.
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

// Exactly 40 lowercase hex digits, the form yrnSha1Hex and yrnSha1DigestToHex give.
bool Sha1Hex(std::string_view aText) {
  return aText.size() == 40 && aText.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A TextStamp, or "-" (no file).
bool TextStampText(std::string_view aText) {
  // The size part must be 1 to 19 decimal digits, so it never runs past what an unsigned 64-bit
  // count can print; "12:" followed by 40 hex digits passes, ":abc" or a 20-digit size fails.
  if (aText == "-") return true;
  const std::size_t colon = aText.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 19) return false;
  return aText.substr(0, colon).find_first_not_of("0123456789") == std::string_view::npos &&
         Sha1Hex(aText.substr(colon + 1));
}

// A name as one word of a POSIX shell.
std::string ShellQuoted(const std::string& aText) {
  // Each quote inside is closed, escaped and reopened: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (const char c : aText) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ErrorText(int aErrno) { return std::system_category().message(aErrno); }

// lstat does not follow links, so a dangling link still counts as present and is never taken as a
// free name.
bool Present(const fs::path& aPath) {
  struct stat st {};
  return ::lstat(aPath.c_str(), &st) == 0;
}

void Move(const fs::path& aFrom, const fs::path& aTo) {
  // MoveLiveFile leaves its failure in errno, which becomes the exception text.
  if (!TqtnRideLog::MoveLiveFile(aFrom, aTo)) throw std::runtime_error(ErrorText(errno));
}

// Moves a file, never replacing one; the errno of a failure, 0 when moved.
int TryMove(const fs::path& aFrom, const fs::path& aTo) { return TqtnRideLog::MoveLiveFile(aFrom, aTo) ? 0 : errno; }

// Makes renames and removals in aFolder durable; every move and unlink here is followed by a sync
// of the folder it changed.
void SyncFolder(const fs::path& aFolder) {
  const int fd = ::open(aFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open the folder: " + ErrorText(errno));
  const int rc = ::fsync(fd);
  const int code = errno;
  ::close(fd);
  // EINVAL from fsync on a folder is let pass, as from a file system that cannot sync one; errno
  // is kept before close can change it.
  if (rc != 0 && code != EINVAL) throw std::runtime_error("cannot sync the folder: " + ErrorText(code));
}

// True when aFile is a regular file of aSize bytes whose SHA-1 is aDigest
// (hex). Opened without waiting (a FIFO or a device is no rides file) and
// looked at before anything is read.
bool FileHolds(const fs::path& aFile, std::uint64_t aSize, const std::string& aDigest) {
  // A size over the cap is refused before the file is even opened.
  if (aSize > cMostRidesBytes) return false;
  const int fd = ::open(aFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // The type and length are checked on the open descriptor, so the file that is read is the one
  // that was checked.
  bool holds = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == aSize;
  yrn::TyrnSha1Context context;
  yrn::yrnSha1Init(context);
  std::uint64_t done = 0;
  std::vector<char> buffer(1u << 16);
  // Reads exactly aSize bytes; a read that returns 0 or fails (other than EINTR) before that marks
  // the file as not holding the text.
  while (holds && done < aSize) {
    const ssize_t n = ::read(fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), aSize - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) holds = false;
    if (!holds) break;
    yrn::yrnSha1Update(context, buffer.data(), static_cast<std::uint32_t>(n));
    done += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  // Both the count and the digest must match; an equal size with other bytes gives false.
  return holds && done == aSize && yrn::yrnSha1DigestToHex(yrn::yrnSha1Final(context)) == aDigest;
}

// The stamp of what aFile holds (TextStamp), "-" where there is no such
// file, empty where it is no regular file or cannot be read (opened
// without waiting, read only up to a rides file's most length).
std::string StampOf(const fs::path& aFile) {
  const int fd = ::open(aFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // A missing file or a path through a non-folder is "-", any other open failure is the empty
  // stamp, which Direction treats as unknown.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? "-" : "";
  struct stat st {};
  std::string stamp;
  // A file already over the cap at fstat time is not read and gets the empty stamp.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= cMostRidesBytes) {
    yrn::TyrnSha1Context context;
    yrn::yrnSha1Init(context);
    std::uint64_t done = 0;
    std::vector<char> buffer(1u << 16);
    bool read = true;
    // Reads to the end of the file rather than to st_size, so growth after fstat is hashed; the
    // loop stops once more than the cap has been read.
    while (done <= cMostRidesBytes) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) read = false;
      if (n <= 0) break;
      yrn::yrnSha1Update(context, buffer.data(), static_cast<std::uint32_t>(n));
      done += static_cast<std::uint64_t>(n);
    }
    // A read error or a file that grew past the cap leaves the stamp empty.
    if (read && done <= cMostRidesBytes)
      stamp = std::to_string(done) + ":" + yrn::yrnSha1DigestToHex(yrn::yrnSha1Final(context));
  }
  ::close(fd);
  return stamp;
}

// False when aFile is there but is no regular file (looked at without
// waiting: a FIFO is opened and never read).
bool RegularOrMissing(const fs::path& aFile) {
  // Only a failure to open because the file or a folder on the path is missing counts as missing;
  // any other open failure gives false.
  const int fd = ::open(aFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

// Forward sends parked files to their new places, Back to where they came from; Unknown means the
// rides file matches neither side of the journal.
enum class TDirection { Forward, Back, Unknown };

// One folder's journal: what the rides file held before and after the save, and for each parked
// file its parked name, old name and new name, all names bare within the folder.
struct TJournal {
  int Version = 3;
  // Versions 2 and 3: the rows of the rides file before the save and after it.
  std::string RowsBefore, RowsAfter;
  // Version 3: the stamps of the rides file's bytes before the save and of
  // the text it writes.
  std::string TextBefore, TextAfter;
  // Version 1: the rides file and the text saved there.
  fs::path RidesFile;
  // Version 1 only: the size and SHA-1 hex of the text the save wrote, checked by FileHolds.
  std::uint64_t Size = 0;
  std::string Digest;
  struct TEntry {
    std::string Parked, From, To;  // To empty: set aside
  };
  std::vector<TEntry> Entries;
  // The journal file as read.
  fs::path File;
  // The identity of the journal file as read, so Remove leaves alone a journal that was replaced
  // since.
  dev_t Device = 0;
  ino_t Inode = 0;

  // Lines are head, rows, text, then one "aside" or "move" line per entry with hex names, then
  // "end"; Read rejects a journal without the final "end", so a torn write is never taken as
  // whole.
  std::string Text() const {
    std::string text = std::string(cJournalHead) + "\nrows " + RowsBefore + " " + RowsAfter + "\ntext " +
                       TextBefore + " " + TextAfter + "\n";
    for (const TEntry& e : Entries) {
      if (e.To.empty())
        text += "aside " + Hex(e.Parked) + " " + Hex(e.From) + "\n";
      else
        text += "move " + Hex(e.Parked) + " " + Hex(e.From) + " " + Hex(e.To) + "\n";
    }
    return text + "end\n";
  }

  // Which way its parked files go: by the bytes the rides file holds now,
  // else by its rows (an oldest journal: by its rides file).
  TDirection Direction(const TqtnRidesFileState& aNow) const {
    // A version-1 journal has no rows, so its way is whether its rides file holds exactly the
    // saved text; any other content, or no file, sends its files back.
    if (Version == 1) {
      if (!RegularOrMissing(RidesFile))
        throw std::runtime_error("the journal of moves \"" + File.string() + "\" cannot be used (its rides file \"" +
                                 RidesFile.string() + "\" is not a regular file), so it moves nothing");
      return FileHolds(RidesFile, Size, Digest) ? TDirection::Forward : TDirection::Back;
    }
    // Byte stamps are trusted first since they are exact; an empty stamp (unreadable file) falls
    // through to the rows.
    if (Version >= 3 && !aNow.Text.empty()) {
      if (aNow.Text == TextAfter) return TDirection::Forward;
      // "?" means the bytes before the save were not known, so a match on it never sends files
      // back.
      if (aNow.Text == TextBefore && TextBefore != "?") return TDirection::Back;
    }
    if (aNow.Rows == RowsAfter) return TDirection::Forward;
    if (aNow.Rows == RowsBefore) return TDirection::Back;
    return TDirection::Unknown;
  }

  // nullopt when there is no journal; raises when there is one that does
  // not read or is not the program's own.
  static std::optional<TJournal> Read(const fs::path& aFile) {
    const auto fail = [&aFile](const std::string& aWhy) -> std::runtime_error {
      return std::runtime_error("the journal of moves \"" + aFile.string() + "\" cannot be used (" + aWhy +
                                "), so it moves nothing");
    };
    // O_NOFOLLOW makes a link in the journal's place fail to open and be refused; only ENOENT
    // means there is no journal.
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
      // The cap is checked as bytes come in, so an endless or huge file is refused without being
      // held whole.
      if (bytes.size() > cMostJournalBytes) {
        ::close(fd);
        throw fail("it is longer than a journal can be");
      }
    }
    ::close(fd);
    std::istringstream lines(bytes);
    std::string line;
    bool ended = false, rides = false;
    // The version is set by the head alone; any other first line, including an empty file, is
    // refused.
    if (!std::getline(lines, line) || (line != cJournalHead && line != cJournalHeadV2 && line != cJournalHeadV1))
      throw fail("it does not begin as a journal does");
    journal.Version = line == cJournalHead ? 3 : line == cJournalHeadV2 ? 2 : 1;
    // Versions 1 and 2 have no text line, so entries are allowed as soon as their rides or rows
    // line is read.
    bool text = journal.Version < 3;
    std::set<std::string> parkedNames, fromNames, toNames;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string kind, a, b, c, extra;
      words >> kind >> a >> b >> c;
      // Four words at most per line, and nothing at all after "end".
      if (ended || (words >> extra)) throw fail("it holds more than a journal does");
      if (kind == "end" && a.empty()) {
        ended = true;
      } else if (journal.Version >= 2 && kind == "rows" && !rides) {
        // The rows line comes once and before any entry; both digests must be SHA-1 hex and there
        // is no third word.
        if (!Sha1Hex(a) || !Sha1Hex(b) || !c.empty()) throw fail("its rows line does not read");
        journal.RowsBefore = a;
        journal.RowsAfter = b;
        rides = true;
      } else if (journal.Version == 3 && kind == "text" && rides && !text) {
        // The before stamp may be "?", the after stamp must name a text, since the save always
        // writes one.
        if (!(a == "?" || TextStampText(a)) || !TextStampText(b) || b == "-" || !c.empty())
          throw fail("its text line does not read");
        journal.TextBefore = a;
        journal.TextAfter = b;
        text = true;
      } else if (journal.Version == 1 && kind == "rides" && !rides) {
        const std::optional<std::string> path = Unhex(a);
        // The version-1 path must decode to a non-empty name without NUL, the size must be 1 to 19
        // digits and the digest SHA-1 hex; version 1 has no aside lines.
        if (!path || path->empty() || path->find('\0') != std::string::npos || b.empty() || b.size() > 19 ||
            !Sha1Hex(c) || b.find_first_not_of("0123456789") != std::string::npos)
          throw fail("its rides line does not read");
        journal.RidesFile = *path;
        journal.Size = std::stoull(b);
        journal.Digest = c;
        rides = true;
      } else if ((kind == "move" || (journal.Version >= 2 && kind == "aside")) && rides && text) {
        const bool aside = kind == "aside";
        // An aside line has exactly two names and a move line three.
        if (aside != c.empty()) throw fail("a move does not read");
        const std::optional<std::string> parked = Unhex(a), from = Unhex(b);
        const std::optional<std::string> to = aside ? std::optional<std::string>("") : Unhex(c);
        if (!parked || !from || !to) throw fail("a move does not read");
        // Each name is checked so no journal can make a move leave the folder or touch a file that
        // is no parked or ride-state file.
        if (!TqtnLiveStateSave::ParkedName(*parked)) throw fail("a parked name is not \".parked-<n>\"");
        if (!TqtnLiveStateSave::RideStateName(*from) || (!aside && !TqtnLiveStateSave::RideStateName(*to)))
          throw fail("a move names a place that is no ride-state file");
        // A parked, from or to name seen twice refuses the whole journal, so no two entries ever
        // race for one file.
        if (!parkedNames.insert(*parked).second || !fromNames.insert(*from).second ||
            (!aside && !toNames.insert(*to).second))
          throw fail("it names a file twice");
        journal.Entries.push_back({*parked, *from, *to});
      } else {
        throw fail("a line does not read");
      }
    }
    // Without the "end" line the journal may have been cut short, and it moves nothing.
    if (!ended) throw fail("it is not whole");
    return journal;
  }

  // Removes the journal file where it is still the one that was read.
  void Remove(const fs::path& aFile, const fs::path& aFolder) const {
    struct stat st {};
    // A missing file or one with another device or inode is left alone; the folder is synced only
    // after a removal.
    if (::lstat(aFile.c_str(), &st) != 0 || st.st_dev != Device || st.st_ino != Inode) return;
    if (::unlink(aFile.c_str()) == 0) SyncFolder(aFolder);
  }
};

// The folder the rides set aside are kept in, made when missing; raises
// where it cannot be used (TqtnLiveStateSave::SetAsideRefusal).
fs::path SetAsideFolder(const fs::path& aFolder) {
  // The folder is judged before it is made, so nothing is made beside a link or another user's
  // folder.
  const fs::path folder = aFolder / TqtnLiveStateSave::SetAsideFolderName;
  if (std::string why = TqtnLiveStateSave::SetAsideRefusal(aFolder); !why.empty()) throw std::runtime_error(why);
  // Mode 0700 keeps the new folder to its owner; EEXIST means it was there already and was judged
  // just above.
  if (::mkdir(folder.c_str(), 0700) == 0) {
    SyncFolder(aFolder);
    // What was made is judged again: nothing goes where another could have written.
    if (std::string why = TqtnLiveStateSave::SetAsideRefusal(aFolder); !why.empty()) throw std::runtime_error(why);
  } else if (errno != EEXIST) {
    // The errno of mkdir is read here, before any other call can change it.
    throw std::runtime_error("cannot make the folder \"" + folder.string() + "\": " + ErrorText(errno));
  }
  return folder;
}

// A name in aFolder that nothing has yet: aStem, else aStem-2, -3, ...
fs::path FreeNameBeside(const fs::path& aFolder, const std::string& aStem) {
  for (std::int32_t n = 1;; ++n) {
    const fs::path name = aFolder / (n == 1 ? aStem : aStem + "-" + std::to_string(n));
    // The search stops at 100000 and returns that name whether or not it is taken; names of the
    // form "<stem>-<n>" are tried in order.
    if (!Present(name) || n >= 100000) return name;
  }
}

// What the rider is told of a journal whose rides file holds neither the
// save's rows nor the rows before it.
std::string KeptUnresolved(const fs::path& aFolder, const fs::path& aFile, const TJournal& aJournal) {
  // Built when a journal's way is Unknown; each parked file still present is listed with the
  // excerpted name it came from.
  std::string text = "the rides file holds neither the rides of the save that left the journal \"" +
                     aFile.string() + "\" nor those before it, so its unfinished rides are kept where they are";
  std::string kept;
  for (const TJournal::TEntry& entry : aJournal.Entries) {
    const fs::path parked = aFolder / entry.Parked;
    // A parked file already gone was moved before, so it is not named as kept.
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
  // A missing journal resolves to nothing; an unreadable one throws from Read and is left in
  // place.
  const fs::path file = aFolder / TqtnLiveStateSave::JournalName;
  const std::optional<TJournal> journal = TJournal::Read(file);
  if (!journal) return {};
  const TDirection direction = aDirection(*journal);
  // Without a save of its own to follow, Unknown moves nothing and returns one failure with an
  // empty Parked; Blocks counts it, so the journal stays for a later resolve.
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
    // A file with no new name is always set aside going forward; going back it returns to its old
    // name like any other.
    move.Aside = entry.To.empty() || allAside;
    try {
      notify(forward ? TqtnLiveStateSaveStep::Place : TqtnLiveStateSaveStep::Unpark, parked);
      // SetAside moves the file into the set-aside folder or deletes a ride too short to continue,
      // so no TryMove follows.
      if (forward && move.Aside) {
        TqtnLiveStateSave::SetAside(aFolder, parked, entry.From);
        continue;
      }
      const fs::path& place = forward ? move.To : move.From;
      const int error = TryMove(parked, place);
      if (error == EEXIST) {
        // Another file took its place meanwhile: the ride can never go
        // there, so it is set aside, kept, and named to the rider.
        TqtnLiveStateMoveFailure instead{move, parked, "another file is there", !forward};
        // A failure set aside instead does not count in Blocks, so the journal can still be
        // removed.
        instead.SetAsideInstead = true;
        instead.SetAside = TqtnLiveStateSave::SetAside(aFolder, parked, place.filename().string());
        failures.push_back(std::move(instead));
      } else if (error != 0) {
        throw std::runtime_error(ErrorText(error));
      }
    } catch (const std::exception& e) {
      // Any other failure keeps the file parked; the loop goes on so one bad file does not hold
      // back the rest.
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
  // A failure that blocks keeps the journal, so the parked files still go their way at the next
  // resolve.
  if (TqtnLiveStateSave::Blocks(failures)) return failures;
  // The journal is done with; one left behind is resolved again, moving nothing.
  try {
    notify(TqtnLiveStateSaveStep::Done, file);
    journal->Remove(file, aFolder);
  } catch (const std::exception&) {
  }
  return failures;
}

}  // namespace

// The rides file, the full text the save writes, the state before the save, the row digest after
// it, and an observer told of each step.
TqtnLiveStateSave::TqtnLiveStateSave(fs::path aRidesFile, std::string aText, TqtnRidesFileState aBefore,
                                     std::string aRowsAfter, TqtnLiveStateSaveObserver aObserver)
    : fRidesFile(std::move(aRidesFile)),
      fText(std::move(aText)),
      fBefore(std::move(aBefore)),
      fRowsAfter(std::move(aRowsAfter)),
      fObserver(std::move(aObserver)) {}

// Size and SHA-1 of the bytes, as "<count>:<40 hex>"; the same form StampOf gives for a file, so
// the two compare as strings.
std::string TqtnLiveStateSave::TextStamp(std::string_view aBytes) {
  return std::to_string(aBytes.size()) + ":" + yrn::yrnSha1Hex(aBytes);
}

// "-" for a missing file and empty where it cannot be read, as StampOf gives.
std::string TqtnLiveStateSave::FileStamp(const fs::path& aFile) { return StampOf(aFile); }

// True when any failure left a file parked (or is a bare message); failures whose file was set
// aside instead never block.
bool TqtnLiveStateSave::Blocks(const std::vector<TqtnLiveStateMoveFailure>& aFailures) {
  return std::any_of(aFailures.begin(), aFailures.end(),
                     [](const TqtnLiveStateMoveFailure& aFailure) { return !aFailure.SetAsideInstead; });
}

// Present uses lstat, so even a link or a broken journal counts.
bool TqtnLiveStateSave::HasJournal(const fs::path& aFolder) { return Present(aFolder / JournalName); }

// Empty when the set-aside folder can be used or made; else the reason and a shell command that
// mends it, with every path shell-quoted.
std::string TqtnLiveStateSave::SetAsideRefusal(const fs::path& aFolder) {
  const fs::path folder = aFolder / SetAsideFolderName;
  struct stat st {};
  // lstat, so a link in the folder's place is seen as a link and never followed.
  const bool made = ::lstat(folder.c_str(), &st) == 0;
  std::string why, mend;
  fs::path named = folder;
  const std::string inTheWay = "move it out of the way (it is kept as it is, with what it holds): mv -- " +
                               ShellQuoted(folder.string()) + " " +
                               ShellQuoted(FreeNameBeside(aFolder, std::string(SetAsideFolderName) + ".not-used").string());
  // A link is refused even when it leads to a good folder; removing it leaves its target alone.
  if (made && S_ISLNK(st.st_mode)) {
    why = "it is a link";
    mend = "remove that link (what it leads to stays): rm -- " + ShellQuoted(folder.string());
  } else if (made && !S_ISDIR(st.st_mode)) {
    why = "it is not a folder";
    mend = inTheWay;
  } else if (const auto found = yrn::yrnOthersCouldHaveWritten(folder, /*aMakesWhatIsMissing=*/!made)) {
    // The found name may be the folder itself or a folder above it whose writers could replace it.
    named = found->Name;
    why = "another user could have written " + (found->Name == folder ? std::string("it") : ShellQuoted(found->Name.string())) +
          " (" + found->Why + ")";
    struct stat foundStat {};
    // The mend depends on whether the effective user owns the found entry and it is not a link;
    // another user's entry cannot be changed by chmod or setfacl here.
    const bool mine = ::lstat(found->Name.c_str(), &foundStat) == 0 && foundStat.st_uid == ::geteuid() &&
                      !S_ISLNK(foundStat.st_mode);
    const std::string quoted = ShellQuoted(found->Name.string());
    // The folder itself, not owned: the advice is to move it aside under a free ".not-used" name.
    if (found->Name == folder && !mine) {
      mend = inTheWay;
    } else if (!mine) {
      mend = "it is not yours: keep the program's data folder in a folder of your own";
    } else if (found->Why.find("default ACL") != std::string::npos) {
      mend = "take that default ACL away: setfacl -k -- " + quoted;
    } else if (found->Why.find("ACL") != std::string::npos) {
      mend = "take that ACL away: setfacl -b -- " + quoted;
    } else {
      mend = "take the write of others away: chmod go-w -- " + quoted;
    }
  }
  if (why.empty()) return {};
  return "the folder \"" + folder.string() + "\", where unfinished rides are set aside, is not used: " + why +
         "; " + mend + (named == folder ? "" : " (then look into what it holds)") +
         "; nothing is moved into it until then";
}

// Returns where the file went, or an empty path when it was deleted instead.
fs::path TqtnLiveStateSave::SetAside(const fs::path& aFolder, const fs::path& aFile, const std::string& aName) {
  const std::optional<std::int64_t> written = TqtnRideLog::LiveFileWrittenPoints(aFile);
  // A ride with a known count of points under MinimumPoints cannot be continued, so it is deleted
  // rather than kept; an unknown count keeps it.
  if (written && *written < TqtnRideLog::MinimumPoints) {
    if (::unlink(aFile.c_str()) != 0) throw std::runtime_error(ErrorText(errno));
    return {};
  }
  // Throws with SetAsideRefusal's text when the folder cannot be used, before the file is touched.
  const fs::path folder = SetAsideFolder(aFolder);
  // "Morning.ride_state" gives the stem "Morning"; a name that is only the extension, or lacks it,
  // is kept whole as the stem.
  const std::string stem = aName.size() > cRideStateExtension.size() && aName.ends_with(cRideStateExtension)
                               ? aName.substr(0, aName.size() - cRideStateExtension.size())
                               : aName;
  // Tries "<stem>.ride_state", then "<stem>-2.ride_state" and on; MoveLiveFile never replaces, so
  // EEXIST means the name is taken.
  for (std::int32_t n = 1;; ++n) {
    const fs::path target =
        folder / ((n == 1 ? stem : stem + "-" + std::to_string(n)) + std::string(cRideStateExtension));
    if (TqtnRideLog::MoveLiveFile(aFile, target)) {
      SyncFolder(folder);
      return target;
    }
    // Any error other than EEXIST, or the 100000th try, throws with that errno.
    if (errno != EEXIST || n >= 100000) throw std::runtime_error(ErrorText(errno));
  }
}

// Row order does not change the digest: rows are sorted by name, and rows of one name keep their
// given order.
std::string TqtnLiveStateSave::RowsDigest(std::vector<std::pair<std::string, std::string>> aRows) {
  std::stable_sort(aRows.begin(), aRows.end(),
                   [](const auto& aA, const auto& aB) { return aA.first < aB.first; });
  // Each part is prefixed with its length, so ("ab","x") gives "2:ab1:x" and no two row lists
  // encode alike.
  std::string bytes;
  for (const auto& [name, identity] : aRows)
    bytes += std::to_string(name.size()) + ":" + name + std::to_string(identity.size()) + ":" + identity;
  return yrn::yrnSha1Hex(bytes);
}

// Only names PrepareFolder can make pass, so a journal cannot point a move at any other file.
bool TqtnLiveStateSave::ParkedName(std::string_view aName) {
  if (!aName.starts_with(cParkedPrefix)) return false;
  const std::string_view number = aName.substr(cParkedPrefix.size());
  // One to nine digits without a leading zero: ".parked-0" and ".parked-12" pass, ".parked-012"
  // and ".parked-" fail.
  return !number.empty() && number.size() <= 9 &&
         number.find_first_not_of("0123456789") == std::string_view::npos && (number == "0" || number[0] != '0');
}

// A bare name with something before the extension; a leading dot is refused, so it is never a
// parked name, and no slash or NUL lets it leave the folder.
bool TqtnLiveStateSave::RideStateName(std::string_view aName) {
  return aName.size() > cRideStateExtension.size() && aName.ends_with(cRideStateExtension) &&
         aName.front() != '.' && aName.find('/') == std::string_view::npos &&
         aName.find('\0') == std::string_view::npos;
}

// True when the rides file holds exactly fText, as after a write that raised only once its bytes
// were in place.
bool TqtnLiveStateSave::Unchanged() const {
  return FileHolds(fRidesFile, fText.size(), yrn::yrnSha1Hex(fText));
}

void TqtnLiveStateSave::Notify(TqtnLiveStateSaveStep aStep, const fs::path& aPath) const {
  if (fObserver) fObserver(aStep, aPath);
}

// A folder with no moves gets no journal at all; Parked gets one empty slot per move, filled as
// each file is parked.
void TqtnLiveStateSave::Add(const fs::path& aFolder, std::vector<TqtnLiveStateMove> aMoves) {
  if (aMoves.empty()) return;
  TFolder folder;
  folder.Folder = aFolder;
  folder.Parked.resize(aMoves.size());
  folder.Moves = std::move(aMoves);
  fFolders.push_back(std::move(folder));
}

// The journal is written whole before the first file moves, so after any crash each parked file is
// named in a journal of its folder.
void TqtnLiveStateSave::PrepareFolder(TFolder& aFolder) {
  TJournal journal;
  journal.RowsBefore = fBefore.Rows;
  journal.RowsAfter = fRowsAfter;
  // An unknown before-stamp is written as "?", which Direction never matches for Back.
  journal.TextBefore = fBefore.Text.empty() ? "?" : fBefore.Text;
  journal.TextAfter = TextStamp(fText);
  std::vector<fs::path> parked;
  // Takes the lowest free ".parked-<n>" names in order, skipping any already there, one per move;
  // the i-th name goes with the i-th move.
  for (std::size_t n = 0; parked.size() < aFolder.Moves.size(); ++n) {
    const fs::path park = aFolder.Folder / (".parked-" + std::to_string(n));
    if (Present(park)) continue;
    const TqtnLiveStateMove& move = aFolder.Moves[parked.size()];
    journal.Entries.push_back({park.filename().string(), move.From.filename().string(),
                               move.Aside ? std::string() : move.To.filename().string()});
    parked.push_back(park);
  }
  // Aside moves are written with no new name, so the journal gives them an "aside" line.
  const fs::path file = aFolder.Folder / JournalName;
  Notify(TqtnLiveStateSaveStep::Journal, file);
  const std::string text = journal.Text();
  aFolder.Journal = true;  // resolved after a failure from here on, whether or not it was written
  // Written with mode 0600, replacing any older journal; Read refuses anything that is not a
  // regular file.
  yrn::yrnSafeReplaceFile(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0600);
  for (std::size_t i = 0; i < parked.size(); ++i) {
    try {
      Notify(TqtnLiveStateSaveStep::Park, parked[i]);
      // Move throws on failure; the files parked before it stay in Parked, so ResolveAll can send
      // them back.
      Move(aFolder.Moves[i].From, parked[i]);
    } catch (const std::exception& e) {
      const TqtnLiveStateMove& move = aFolder.Moves[i];
      throw std::runtime_error(Describe(move) + " could not be " +
                               (move.Aside ? "set aside" : move.Row > 0 ? "moved with it" : "moved out of the way") +
                               " in \"" + aFolder.Folder.string() + "\" (from \"" + move.From.filename().string() +
                               (move.Aside ? "" : "\" to \"" + move.To.filename().string()) + "\": " + e.what() +
                               ")");
    }
    // Recorded only after the move succeeded, so ResolveAll matches only files that were really
    // parked.
    aFolder.Parked[i] = parked[i];
  }
  try {
    // The parks must be on disk before the rides file is written, or a crash could keep the new
    // rides with files still in their old places.
    Notify(TqtnLiveStateSaveStep::ParkSync, aFolder.Folder);
    SyncFolder(aFolder.Folder);
  } catch (const std::exception& e) {
    throw std::runtime_error("the unfinished rides moved in \"" + aFolder.Folder.string() +
                             "\" could not be kept on disk (" + e.what() + ")");
  }
}

// Must run before Commit; on any failure every folder already journaled is resolved, and the error
// tells what was kept.
void TqtnLiveStateSave::Prepare() {
  try {
    for (TFolder& folder : fFolders) PrepareFolder(folder);
  } catch (const std::exception& e) {
    // ResolveAll goes back unless fCommitted is set, which only Commit sets here, so files parked
    // so far return to their places.
    throw std::runtime_error(e.what() + Kept(ResolveAll()));
  }
}

// Resolves only folders whose journal was begun, in the way fixed by fCommitted rather than by
// reading the rides file.
std::vector<TqtnLiveStateMoveFailure> TqtnLiveStateSave::ResolveAll() {
  std::vector<TqtnLiveStateMoveFailure> left;
  for (TFolder& folder : fFolders) {
    // A folder whose preparing never reached its journal has nothing parked.
    if (!folder.Journal) continue;
    std::vector<TqtnLiveStateMoveFailure> failures;
    try {
      // The way is known here, so the journal's rows and stamps are not consulted.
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

// Writes the rides file through aWrite and then moves every parked file; a write error is handed
// back in aWriteError rather than thrown, and the move failures are returned.
std::vector<TqtnLiveStateMoveFailure> TqtnLiveStateSave::Commit(const std::function<void()>& aWrite,
                                                                std::exception_ptr& aWriteError) {
  // Cleared first, so a caller sees only this write's error.
  aWriteError = nullptr;
  try {
    Notify(TqtnLiveStateSaveStep::Commit, fRidesFile);
    aWrite();
  } catch (...) {
    aWriteError = std::current_exception();
  }
  // A failed write whose bytes are in place anyway still counts as the save, so the files go
  // forward to match.
  fCommitted = !aWriteError || Unchanged();
  return ResolveAll();
}

// At a later start, sends a left journal's files the way aNow points; with aSetAsideIfNeither, a
// journal matching neither side sets all its files aside.
std::vector<TqtnLiveStateMoveFailure> TqtnLiveStateSave::Resolve(const fs::path& aFolder, const TqtnRidesFileState& aNow,
                                                                  const TqtnLiveStateSaveObserver& aObserver,
                                                                  bool aSetAsideIfNeither) {
  return ResolveJournal(
      aFolder, [&aNow](const TJournal& aJournal) { return aJournal.Direction(aNow); }, aObserver,
      aSetAsideIfNeither);
}

// Pairs of (place a parked file will go, where it is parked now), read without moving anything; a
// missing, unreadable or undecided journal gives none.
std::vector<std::pair<fs::path, fs::path>> TqtnLiveStateSave::Pending(const fs::path& aFolder,
                                                                     const TqtnRidesFileState& aNow) {
  std::vector<std::pair<fs::path, fs::path>> pending;
  std::optional<TJournal> journal;
  TDirection direction = TDirection::Unknown;
  try {
    journal = TJournal::Read(aFolder / JournalName);
    if (journal) direction = journal->Direction(aNow);
  } catch (const std::exception&) {
    // A journal that does not read has no place for any file, so nothing is listed.
    return pending;
  }
  if (!journal) return pending;
  if (direction == TDirection::Unknown) return pending;
  for (const TJournal::TEntry& entry : journal->Entries) {
    const fs::path parked = aFolder / entry.Parked;
    // Files set aside forward have no place among the rides, so they are left out; going back each
    // returns to its old name.
    if (direction == TDirection::Forward && entry.To.empty()) continue;  // set aside: no row's
    if (Present(parked))
      pending.emplace_back(aFolder / (direction == TDirection::Forward ? entry.To : entry.From), parked);
  }
  return pending;
}

// Each failure becomes one "; "-led clause, so the text can follow any message; an empty list
// gives an empty string.
std::string TqtnLiveStateSave::Kept(const std::vector<TqtnLiveStateMoveFailure>& aFailures) {
  std::string text;
  for (const TqtnLiveStateMoveFailure& f : aFailures) {
    // The file could not take its place and was set aside or, when SetAside returned an empty
    // path, deleted as too short.
    if (f.SetAsideInstead) {
      text += "; " + Describe(f.Move) + " could not go " + (f.Back ? "back " : "") + "to \"" +
              (f.Back ? f.Move.From : f.Move.To).filename().string() + "\" (" + f.Reason + "): " +
              (f.SetAside.empty() ? std::string("it held fewer points than a ride can be continued with, and is not kept")
                                  : "it is set aside as \"" + f.SetAside.string() + "\"");
      continue;
    }
    // A failure with no parked file is a message already whole, such as a sync failure or an
    // undecided journal.
    if (f.Parked.empty()) {
      text += "; " + f.Reason;
      continue;
    }
    // Aside counts only going forward; going back an aside file returns to its old name like any
    // other.
    const bool aside = f.Move.Aside && !f.Back;
    text += "; " + Describe(f.Move) + " could not be " +
            (aside ? std::string("set aside") : "moved to \"" + (f.Back ? f.Move.From : f.Move.To).filename().string() + "\"") +
            " (" + f.Reason + "): it is kept as \"" + f.Parked.string() + "\" and goes " +
            (f.Back ? "back" : aside ? "to the rides set aside" : "there") + " the next time the rides are read";
  }
  return text;
}

// A move with no ride name, as rebuilt from a journal alone, is "an unfinished ride".
std::string TqtnLiveStateSave::Describe(const TqtnLiveStateMove& aMove) {
  if (aMove.Ride.empty()) return "an unfinished ride";
  const std::string name = "\"" + yrn::yrnMessageExcerpt(aMove.Ride) + "\"";
  // Aside moves come from rides that were deleted, renamed or edited, so the ride is named by what
  // it left.
  if (aMove.Aside) return "the unfinished ride that a deleted, renamed or edited ride named " + name + " left";
  // A row of 0 or less means the ride has no row after the save.
  if (aMove.Row <= 0) return "the unfinished ride that a deleted or renamed ride named " + name + " left";
  std::string text = "the unfinished ride of " + name;
  // The ride's place is added only when more than one ride has that name, as "ride 2 of the 3".
  if (aMove.Rows > 1)
    text += " (ride " + std::to_string(aMove.Row) + " of the " + std::to_string(aMove.Rows) + " of that name)";
  return text;
}

}  // namespace qtn

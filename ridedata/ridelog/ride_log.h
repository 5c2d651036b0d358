// The record of one ride: header, definition and one point per recorded
// second, kept live in a file while the ride runs.
//
// Live file layout (little-endian, no gaps):
//   header      10 bytes: uint16 version 3, int32 point count (0 in the live
//               file), float start offset (m)
//   definition  int32 part count N, then N parts of 20 bytes
//   points      65-byte records: the written points, then blank records
//               (0xFF); the point area is a whole number of blocks of
//               10800 records
// A saved copy has the point count in its header and only the used points.
//
// Crash safety of the live file: each committed point is one positioned
// write followed by a data sync, so a crash or power cut costs at most the
// point being written. The next block of blank records is reserved (and
// synced) before the last blank record is used, so a written point is
// always followed by a blank record. On resume a point cut short is
// blanked again, a torn block reservation is completed, and a file that
// cannot be read as a ride log is moved aside under the suffix ".damaged",
// never deleted; a read or write error deletes nothing.
//
// Every reader of a live file (the identity, the written points, the check
// and the resume) opens it without waiting and reads it only where it is a
// regular file (a FIFO or a device in its place is never read), and reads
// its records only up to the first one that is not written, then the rest
// only where the point area is no longer than a live file of those points
// can be (the block that holds them and the next one): so what a file
// costs is bounded by its written points, not by its size. A longer file
// is none the program wrote: it is damaged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ridedata/ridelog/ride_log_def.h"
#include "ridedata/ridelog/ride_log_point.h"
#include "ridedata/ridelog/ride_stats.h"
#include "support/math/numeric.h"

namespace qtn {

using TqtnRideLogArray = std::vector<TqtnRideLogPoint>;

// Steps of the live writer that a test can watch (and die at).
enum class TqtnRideLogWriteStep {
  BeforePointWrite,   // argument: index of the point about to be written
  AfterPointWrite,    // the point's bytes are in the file, not yet synced
  AfterPointSync,
  ReserveChunk,       // argument: blank records of the new block written so far
  AfterReserveSync,
};

class TqtnRideLog {
 public:
  static constexpr std::uint16_t Version = 3;
  static constexpr int BlockRecords = 10800;
  static constexpr std::size_t HeaderSize = 10;
  // Fewer written points than this are not worth resuming or keeping.
  static constexpr int MinimumPoints = 11;

  // Syncs a file's data (fdatasync); returns 0 or -1 with errno set.
  using TSyncFunction = std::function<int(int)>;
  using TWriteObserver = std::function<void(TqtnRideLogWriteStep, std::int64_t)>;

  TqtnRideLog();
  ~TqtnRideLog();
  TqtnRideLog(const TqtnRideLog&) = delete;
  TqtnRideLog& operator=(const TqtnRideLog&) = delete;

  // Reset to an empty log (version 3, no points, no activities, empty
  // definition). Closes nothing: call CloseFile first.
  void Clear();
  // Clear and mark no file open.
  void Init();

  // The live file of a ride in aFolder: the ride's name made into one safe
  // file name, with the extension "ride_state".
  static std::filesystem::path LiveFilePath(const std::filesystem::path& aFolder, std::string_view aRideName);
  // A ride's name made into one file name component of its own: no
  // separators, no control characters, no leading dots, not empty, at most
  // 200 bytes. A plain name is its own component; any other name gets the
  // part of it that can be kept, '~', 16 hex digits of its SHA-1 and '.',
  // so no two names share one (see the source).
  static std::string SafeFileComponent(std::string_view aName);
  // What SafeFileComponent(aName) starts with, worked out without a
  // digest: the whole component for a plain name, else the kept part and
  // '~'.
  static std::string SafeFileComponentStart(std::string_view aName);
  // True when the name is its own file name component: 1 to 200 bytes,
  // no leading or trailing dot or blank, no control character and none of
  // / \ : * ? " < > |.
  static bool PlainFileName(std::string_view aName) noexcept;
  // True when the two names' rides would share a live file (the same name,
  // or a digest clash); looks at little more than 200 bytes of each unless
  // the two keep the same part. A ride's name here is what names its live
  // file: its live-state key (TqtnRlvRide::LiveStateKey).
  static bool ShareLiveFile(std::string_view aName, std::string_view aOther);

  // The identity of the ride definition a live file was started for (its
  // header and definition, read without the points); nullopt when the file
  // is missing, not a regular file, or holds no version-3 header and
  // definition (of at most 65,536 parts).
  static std::optional<TqtnRideIdentity> LiveFileIdentity(const std::filesystem::path& aFileName);
  // The points written in a live file, as Resume counts them; nullopt when
  // the file is missing, not a regular file, cannot be read or is not a
  // live file Resume could take up (one longer than a live file of its
  // points can be included). Reads without waiting (a FIFO is no file),
  // as far as the file's written points reach, and changes nothing.
  static std::optional<std::int64_t> LiveFileWrittenPoints(const std::filesystem::path& aFileName);
  // Renames a live file; never replaces a file already at aTo (false then,
  // and on any other failure, with errno set and the file left where it
  // was), also on a file system without RENAME_NOREPLACE or hard links
  // (yrnRenameNoReplace).
  static bool MoveLiveFile(const std::filesystem::path& aFrom, const std::filesystem::path& aTo) noexcept;

  // Starts a live log: replaces any file of that name with a fresh file
  // (header, definition, one block of blank records) and opens it.
  void CreateFile(const std::filesystem::path& aFileName, float aStartOffset, const TqtnRideLogDef& aDefinition);

  // The next free point, zeroed; the caller fills it and commits it.
  TqtnRideLogPoint& AddPoint();
  // Commit for a point whose elapsed time, distance and energy are the
  // increments of this step; the stored point holds the totals.
  void CommitPoint();
  // Commit for a point whose elapsed time, distance and energy are totals.
  void CommitPointCumulative();

  void CloseFile() noexcept;
  // CloseFile, then deletes the live file where it is now (it may have
  // moved while the log held it); a file that has since taken its old
  // name is left alone.
  void DeleteFile();

  // Writes a compact copy (header with the point count, definition, the
  // used points) in place of aFileName, all or nothing.
  void SaveToFile(const std::filesystem::path& aFileName) const;
  // Reads a saved copy.
  void LoadFromFile(const std::filesystem::path& aFileName);

  // True when aFileName is a live file that Resume can take up. A file that
  // is not a ride log is moved aside; one that cannot be read is left alone.
  bool CheckFile(const std::filesystem::path& aFileName);
  // Reloads a live file and reopens it for appending. False when it does
  // not exist, is damaged (moved aside) or holds fewer than 11 points
  // (deleted). Read and write errors raise and leave the file as it was.
  bool Resume(const std::filesystem::path& aFileName);

  int PointCount() const noexcept { return static_cast<int>(fPoints.size()); }
  // Raises "TqtnRideLog: range error" unless 0 <= aIndex < PointCount.
  const TqtnRideLogPoint& GetPoint(int aIndex) const;
  TqtnRideLogPoint& Point(int aIndex);
  const TqtnRideLogArray& Points() const noexcept { return fPoints; }
  // First point at or beyond aFrom and the last point not beyond aTo.
  bool FindDistanceRange(float aFrom, float aTo, int& aFirst, int& aLast) const;

  struct TResampledSeries {
    std::vector<float> Power, Grade, HeartRate, Cadence;
  };
  // Every channel resampled to aCount values by nearest index.
  TResampledSeries GetResampledSeries(int aCount) const;

  std::uint16_t FileVersion() const noexcept { return fVersion; }
  float StartOffset() const noexcept { return fStartOffset; }
  void SetStartOffset(float aStartOffset) noexcept { fStartOffset = aStartOffset; }
  const TqtnRideLogDef& Definition() const noexcept { return fDefinition; }
  void SetDefinition(const TqtnRideLogDef& aDefinition) { fDefinition = aDefinition; }
  bool Appending() const noexcept { return fAppend; }
  const std::filesystem::path& FileName() const noexcept { return fFileName; }
  float TotalDistance() const noexcept { return fDistance; }
  double TotalElapsed() const noexcept { return fElapsed; }
  float TotalEnergy() const noexcept { return fEnergy; }

  // Statistics and activities.
  void UpdateStats(const TqtnRideLogPoint& aPoint) noexcept;
  TqtnRideStatsRec GetStats() const noexcept;
  void AssignActivities(bool aSplitAtParts, bool aLapsDoNotSplit);
  void BuildActivityList();
  int ActivityCount() const noexcept { return static_cast<int>(fActivities.size()); }
  // Raises "TqtnRideLog: range error" unless 0 <= aIndex < ActivityCount.
  TqtnLogActivity GetActivity(int aIndex) const;

  // The data sync after each write (fdatasync unless replaced).
  void SetSyncFunction(TSyncFunction aSync) { fSync = std::move(aSync); }
  void SetWriteObserver(TWriteObserver aObserver) { fObserver = std::move(aObserver); }

 private:
  struct TLiveFileScan;
  void Commit(bool aCumulative);
  void WriteRecord(std::int64_t aIndex, const std::uint8_t* aBytes, std::size_t aCount);
  void ReserveBlock();
  void SyncFile();
  void Notify(TqtnRideLogWriteStep aStep, std::int64_t aArgument) const;
  std::int64_t RecordOffset(std::int64_t aIndex) const noexcept;
  // The name the live file this log opened has now (it may have moved
  // while the log held it); empty when no name holds that file any more.
  std::filesystem::path CurrentFileName() const;
  void NoteFileOpened(int aFd);
  void ResetStats() noexcept;
  // Statistics and totals of points read from a file (after the last point).
  void StatsFromPoints() noexcept;

  std::uint16_t fVersion = Version;
  float fStartOffset = 0;
  TqtnRideLogDef fDefinition;
  TqtnRideLogArray fPoints;
  yrn::TyrnMinMaxMeanRec fGrade, fSpeed, fHeartRate, fCadence, fPower, fChannel6;
  float fDistance = 0;
  double fElapsed = 0;
  float fEnergy = 0;
  bool fAppend = false;
  int fFile = -1;
  std::filesystem::path fFileName;
  // The device and inode of the live file the log opened last.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> fFileId;
  std::int64_t fFileWritten = 0;   // points in the live file
  std::int64_t fFileRecords = 0;   // records in the live file's point area
  TqtnLogActivityList fActivities;
  TSyncFunction fSync;
  TWriteObserver fObserver;
};

}  // namespace qtn

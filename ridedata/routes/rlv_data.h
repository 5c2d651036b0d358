// The points of one route video and the enciphered route files (".qtnd")
// they are kept in.
//
// TqtnRlvData reads and writes route files, corrects the points on loading
// with the two fix lists the route catalogue keeps per video, finds points
// by distance, and is filled by the GPX and column-text importers
// (rlv_import.cpp). The route catalogue resamples it every 10 m into a
// TqtnRlvDataEq (rlv_data_eq.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "ridedata/routes/rlv_record.h"
#include "ridedata/routes/route_file_key.h"
#include "support/containers/grow_rec.h"

namespace yrn {
class TyrnStream;
}

namespace qtn {

// Consecutive pairs of integers. A distance fix list holds (distance in m,
// delta in m), an elevation fix list (point index, delta in m). A trailing
// odd element is ignored.
using TqtnVideoFixList = std::vector<std::int32_t>;

// Flag bit: the points were made from a GPX file.
inline constexpr std::int64_t qtnRlvFlagFromGpx = 1;

// A track of a GPX file that the import left out: only the first track
// with points is read.
struct TqtnGpxLeftOutTrack {
  std::int32_t Number = 0;  // of the track in the file, from 1
  std::string Name;         // its <name>, empty without one
  std::int32_t Points = 0;
};

// What a GPX import read and what it left out.
struct TqtnGpxImport {
  std::int32_t Track = 0;  // the track read, from 1
  std::string TrackName;
  std::vector<TqtnGpxLeftOutTrack> LeftOut;
};

// For the rider, what a GPX import left out: "<file name>: only track 1
// ("Morning") was read; left out: track 2 ("Evening", 2 points)". Empty
// when it left nothing out.
std::string qtnGpxLeftOutText(const std::filesystem::path& aFileName, const TqtnGpxImport& aImport);

// One file that a batch conversion could not convert, and why.
struct TqtnRouteConversionFailure {
  std::filesystem::path FileName;
  std::string Message;
};

// One file that a batch conversion converted leaving tracks out.
struct TqtnGpxConversionLeftOut {
  std::filesystem::path FileName;
  TqtnGpxImport Import;
};

class TqtnRlvData {
 public:
  TqtnRlvData();
  ~TqtnRlvData();
  TqtnRlvData(const TqtnRlvData&) = delete;
  TqtnRlvData& operator=(const TqtnRlvData&) = delete;

  // Count 0, capacity 0, no points, Loaded true. Flags are kept.
  void Clear();

  // False, touching nothing, when the file does not exist or when its
  // "qtnd_01" companion exists ("r/0210_x.qtnd" has "r/0210_xqtnd_01").
  // Otherwise loads it and returns true; load errors raise.
  bool LoadFromFile(const std::filesystem::path& aFileName, const TqtnVideoFixList& aDistanceFixes,
                    const TqtnVideoFixList& aElevationFixes);
  bool LoadFromFileFixed(const std::filesystem::path& aFileName,
                         std::span<const std::int32_t> aDistanceFixes,
                         std::span<const std::int32_t> aElevationFixes);
  // Reads the whole stream (from position 0) as a route file under the
  // process's route-file key, or under aKey.
  bool LoadFromStream(yrn::TyrnStream& aStream, const TqtnVideoFixList& aDistanceFixes,
                      const TqtnVideoFixList& aElevationFixes);
  bool LoadFromStream(yrn::TyrnStream& aStream, const TqtnVideoFixList& aDistanceFixes,
                      const TqtnVideoFixList& aElevationFixes, const TqtnRouteFileKey& aKey);

  // Replaces the file safely (temporary file, sync, rename): a failed save
  // leaves the old file as it was.
  void SaveToFile(const std::filesystem::path& aFileName) const;
  // The bytes of the route file (enciphered with the process's key).
  std::vector<std::uint8_t> FileBytes() const;
  void SaveToStream(yrn::TyrnStream& aStream) const;
  void SaveToStream(yrn::TyrnStream& aStream, const TqtnRouteFileKey& aKey) const;
  // The plain text of the route file (before enciphering, zero-filled to a
  // multiple of 16).
  std::vector<std::uint8_t> PlainFileText() const;

  void AddRecord(const TqtnRlvRecord& aPoint);
  TqtnRlvRecord& GetRecord(std::int32_t aIndex);
  const TqtnRlvRecord& GetRecord(std::int32_t aIndex) const;
  // Raises "TqtnRlv.RangeCheck: invalid index" outside 0..Count-1.
  void RangeCheck(std::int32_t aIndex) const;
  bool HasFlag(std::int64_t aMask) const { return (fFlags & aMask) != 0; }

  // Heading of each point toward the next; the last copies the one before.
  void ComputeHeadings();
  // Elevations rebuilt from the first elevation, the distances and grades.
  void ElevationFromGrade();

  // The last point whose distance does not exceed aD, -1 when aD lies
  // before the first point, and the last index for every aD at or beyond
  // the second-to-last point's distance. A scan that would start behind aD
  // starts at 0. Raises the range error for a bad aStart (an empty route).
  std::int32_t IndexOfDistanceFrom(std::int32_t aStart, float aD) const;
  std::int32_t IndexOfDistance(float aD) const { return IndexOfDistanceFrom(0, aD); }

  static constexpr int StoredRecordSize() { return qtnRlvStoredRecordSize; }

  // Importers (rlv_import.cpp). Each starts with Clear and, when it fails,
  // clears again before the error passes on: no half route is left behind.
  // Replaces the points with the first track of a GPX file that has points
  // (all its segments; empty tracks and segments are skipped) and reports
  // the later tracks with points it left out. Errors (std::runtime_error)
  // are for the rider: "<file name>: <what is wrong and where>", points
  // counted from 1; a folder, a device or an unreadable path fails before
  // any parsing.
  TqtnGpxImport LoadFromGpx(const std::filesystem::path& aFileName);
  // Replaces the points with the rows of a whitespace-separated column
  // text. A column index below 0 (or not below aColumnCount) is absent.
  void ParseFromTosk(const std::filesystem::path& aFileName, std::int32_t aColumnCount,
                     std::int32_t aTimeCol, std::int32_t aLatCol, std::int32_t aLonCol,
                     std::int32_t aElevationCol, std::int32_t aHeadingCol, std::int32_t aGradeCol,
                     std::int32_t aSpeedCol, bool aSkipFirstLine);
  // ParseFromTosk with the layout of the route source files (".qtnt").
  void LoadFromColumnText(const std::filesystem::path& aFileName);

  // aBase / "WEBSTORE".
  static std::filesystem::path WebStoreFolder(const std::filesystem::path& aBase);
  // Converts every "*.gpx" in aBase/"GPX" into aBase/"QTND"/<name>.qtnd and
  // aVideoDefFolder/<name>.qtnd. A file that fails is listed in aFailures
  // and the batch goes on (without aFailures its error ends the batch). A
  // file converted without some of its tracks (only the first track with
  // points is read, as LoadFromGpx does) is listed in aLeftOut. Raises "Dir
  // not found: <folder>" without the GPX folder. Returns
  // WebStoreFolder(aBase), created in any case.
  static std::filesystem::path ConvertWebStoreGpx(
      const std::filesystem::path& aBase, const std::filesystem::path& aVideoDefFolder,
      std::vector<TqtnRouteConversionFailure>* aFailures = nullptr,
      std::vector<TqtnGpxConversionLeftOut>* aLeftOut = nullptr);

  std::int64_t Flags() const { return fFlags; }
  void SetFlags(std::int64_t aFlags) { fFlags = aFlags; }
  std::int32_t Count() const { return fGrow.Count(); }
  std::int32_t Capacity() const { return fGrow.Capacity(); }
  bool Loaded() const { return fLoaded; }
  // The valid points (Count of them).
  std::span<TqtnRlvRecord> Points() { return {fPoints.data(), static_cast<std::size_t>(Count())}; }
  std::span<const TqtnRlvRecord> Points() const {
    return {fPoints.data(), static_cast<std::size_t>(Count())};
  }

 private:
  void LoadPlain(std::span<const std::uint8_t> aPlain, const TqtnVideoFixList& aDistanceFixes,
                 const TqtnVideoFixList& aElevationFixes);
  void ApplyDistanceFixes(const TqtnVideoFixList& aFixes);
  void ApplyElevationFixes(const TqtnVideoFixList& aFixes);
  void RepairElevationJumps();
  void ComputeSmoothedElevation();

  std::int64_t fFlags = 0;
  yrn::TyrnGrowRec fGrow;
  std::vector<TqtnRlvRecord> fPoints;  // length = capacity
  bool fLoaded = false;
};

// The default base folder of the developer's GPX batch: "RLV" in the data
// folder (a folder setting may name another).
std::filesystem::path qtnDefaultRlvFolder(const std::filesystem::path& aDataFolder);

// Converts a column-text route source into a route file, then loads the
// written file once as a check. Every error passes on.
void qtnConvertRouteText(const std::filesystem::path& aTextFile,
                         const std::filesystem::path& aRouteFile);

// The start-up conversion job: every line of the job list names a folder;
// below each (sub-folders first, depth first, symbolic links not followed)
// every "*.qtnt" file is converted into the ".qtnd" file of the same name.
// Missing folders are skipped. A file that fails is listed in the result
// and the job goes on with the others. A missing job list does nothing.
std::vector<TqtnRouteConversionFailure> qtnRunRouteConversionJob(
    const std::filesystem::path& aJobList);

// Name of the job list beside the program.
inline constexpr const char* qtnRouteConversionJobName = "process_rlv.data.zljb";

}  // namespace qtn

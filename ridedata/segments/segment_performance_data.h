// The best-performance store: for every route segment and user the five
// fastest performances, each mirrored as one ".spf" file in the user's
// "segperf" folder (users/<user key>/segperf/<FileName>.spf).
//
// Every record remembers the exact file it came from or was saved to, and
// only that file is ever deleted. Loading reads files and never writes or
// moves one; it deletes only what the bucket rules push out (and files of
// fewer than three points). A file that cannot be read, or whose SKU or
// user key could not name a file, is skipped with its reason and never
// stops the others.
//
// UI thread only; no locks.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ridedata/segments/segment_performance.h"

namespace qtn {

class TqtnFolders;

class TqtnSegmentPerformanceData {
 public:
  // What to purge when a bucket is full and a new result is slower than
  // all five.
  // qtnKeepFastest drops such a result instead; the merge of
  // GetBestPerformances uses it so that it keeps the fastest five.
  enum PurgeStrategy : std::int32_t { qtnPurgeBest = 0, qtnPurgeWorst = 1, qtnKeepFastest = 2 };

  // A file LoadUserFiles or CopyUserFiles left alone, and why.
  struct TSkippedFile {
    std::filesystem::path FileName;
    std::string Reason;
  };

  // The five fastest performances of one segment and user key. The headers
  // are held, the points stay in the files.
  class TBucket {
   public:
    static constexpr std::int32_t cMaxRecords = 5;

    struct TRecord {
      TqtnSegmentPerformance Header;   // no points
      std::filesystem::path FileName;  // empty when no file holds it
    };

    // aOwner may be null: a bucket without owner touches no files. Raises
    // "Login name is too long" for a key over 32 bytes.
    TBucket(TqtnSegmentPerformanceData* aOwner, std::string_view aSkuText, std::int32_t aStart,
            std::int32_t aStop, std::string_view aUserKey);
    // The segment key of a performance.
    TBucket(TqtnSegmentPerformanceData* aOwner, const TqtnSegmentPerformance& aKey);

    std::int32_t Count() const { return fCount; }
    const TqtnSegmentPerformance& GetRecord(std::int32_t aIndex) const;
    const std::filesystem::path& GetRecordFile(std::int32_t aIndex) const;

    const TqtnSkuRec& Sku() const { return fSku; }
    std::int32_t Start() const { return fStart; }
    std::int32_t Stop() const { return fStop; }
    const TqtnLoginField& UserKey() const { return fUserKey; }

    // With an owner, deletes every record's file; then count 0.
    void Clear();
    // Index of the first record slower than aDuration, the count when every
    // record is faster, -1 when a record has exactly aDuration.
    std::int32_t FindPosition(double aDuration) const;
    // Inserts a new result. An equal time is never held twice. Into a full
    // bucket a faster result pushes out the slowest; a result slower than
    // all five pushes out the fastest (qtnPurgeBest) or the slowest
    // (qtnPurgeWorst). With an owner the new result is saved first, then the
    // pushed-out record's file is deleted. Returns the position, -1 when not
    // inserted.
    std::int32_t Insert(const TqtnSegmentPerformance& aPerformance, std::int32_t aStrategy);
    // Inserts a result that already lives in aFileName: nothing is written;
    // pushed-out records' files are deleted as above.
    std::int32_t InsertLoaded(const TqtnSegmentPerformance& aPerformance,
                              const std::filesystem::path& aFileName, std::int32_t aStrategy);

   private:
    bool WouldInsert(double aDuration, std::int32_t aStrategy) const;
    std::int32_t InsertRecord(TRecord aRecord, std::int32_t aStrategy);

    std::int32_t fCount = 0;
    std::array<TRecord, cMaxRecords> fRecords;
    TqtnSkuRec fSku;
    std::int32_t fStart = 0;
    std::int32_t fStop = 0;
    TqtnLoginField fUserKey;
    TqtnSegmentPerformanceData* fOwner = nullptr;
  };

  explicit TqtnSegmentPerformanceData(TqtnFolders* aFolders);
  ~TqtnSegmentPerformanceData();
  TqtnSegmentPerformanceData(const TqtnSegmentPerformanceData&) = delete;
  TqtnSegmentPerformanceData& operator=(const TqtnSegmentPerformanceData&) = delete;

  std::int32_t GetPurgeStrategy() const { return fPurgeStrategy; }
  void SetPurgeStrategy(std::int32_t aStrategy) { fPurgeStrategy = aStrategy; }

  // Frees every bucket; files stay.
  void Clear();
  // Clear, then every file of aFolder (not below it) whose name has one of
  // the SKU texts at character 20 and ends with "spf", in name order per
  // SKU. Returns the files that were skipped and why.
  std::vector<TSkippedFile> LoadUserFiles(const std::filesystem::path& aFolder,
                                          const std::vector<std::string>& aSkuTexts);
  // One file: fewer than three points deletes it; else it joins its bucket.
  // Raises yrn::EyrnIo, and leaves the file alone, for a file that cannot be
  // read, has no SKU or an invalid one, or a user key that is not one safe
  // path component.
  void LoadFile(const std::filesystem::path& aFileName);

  // The bucket of the performance's segment and user (created when
  // missing), then Insert (which saves the file). Returns the position.
  // Raises std::invalid_argument, before anything changes, when the SKU or
  // user key could not name a file.
  std::int32_t AddPerformance(const TqtnSegmentPerformance& aPerformance);
  void AddPerformances(const TqtnSegmentPerformanceArray& aPerformances);
  // Clears (and deletes the files of) the bucket of the performance's
  // segment and user key, when there is one.
  void ClearPerformance(const TqtnSegmentPerformance& aPerformance);
  void ClearPerformances(const TqtnSegmentPerformanceArray& aPerformances);

  // The fastest five of every user's results for the segment, fastest first,
  // each with its points read from its file (results whose file can't be
  // read are left out). No file is touched.
  TqtnSegmentPerformanceArray GetBestPerformances(std::string_view aSkuText, std::int32_t aStart,
                                                  std::int32_t aStop, std::string_view aUserKey);

  // Copies every ".spf" file of one user key's folder into another's with
  // the user key changed (nothing when the keys are equal ignoring letter
  // case). The source files stay. Returns the files that were skipped.
  std::vector<TSkippedFile> CopyUserFiles(std::string_view aFromKey, std::string_view aToKey);

  // users/<key>/segperf/<FileName>.spf (the folder is created). Raises
  // std::invalid_argument unless the SKU is valid and the user key is one
  // safe path component.
  std::filesystem::path GetFileName(const TqtnSegmentPerformance& aPerformance);
  // Saves the performance to its file when it has more than 2 points;
  // returns the file written, empty when none. When GetFileName is taken
  // by another performance (two results of one segment, user and
  // whole-second duration finished within one second), the name's date
  // stamp moves on one second at a time until the name is free or holds
  // this very performance, which is then not written twice.
  std::filesystem::path SaveFile(const TqtnSegmentPerformance& aPerformance);
  // Deletes exactly the record's file (nothing when it has none).
  void DeleteFiles(const TBucket::TRecord& aRecord);
  // Reads header and points from aFileName (GetFileName of the performance
  // when empty) into aPerformance; errors are swallowed. True only when the
  // file was read.
  bool LoadPoints(TqtnSegmentPerformance& aPerformance, const std::filesystem::path& aFileName = {});

  // Empty when a header's SKU, user key and date may name a file, else the
  // reason.
  static std::string CheckHeader(const TqtnSegmentPerformance& aPerformance);

  std::int32_t BucketCount() const { return static_cast<std::int32_t>(fBuckets.size()); }
  const TBucket& GetBucket(std::int32_t aIndex) const { return *fBuckets.at(static_cast<std::size_t>(aIndex)); }
  // The bucket of a segment and user key, or null.
  const TBucket* FindBucket(const TqtnSegmentPerformance& aKey) const;

  // Segment order: SKU bytes, start, stop. Bucket order: then the user keys
  // in reverse.
  static std::int32_t CompareSegment(const TBucket& aA, const TBucket& aB);
  static std::int32_t CompareBucket(const TBucket& aA, const TBucket& aB);

 private:
  // Index of the bucket equal to aKey under CompareBucket, or of the place
  // it would go; aFound tells which.
  std::size_t Search(const TBucket& aKey, bool& aFound) const;
  TBucket& BucketFor(const TqtnSegmentPerformance& aPerformance);

  std::vector<std::unique_ptr<TBucket>> fBuckets;  // sorted by CompareBucket
  TqtnFolders* fFolders;
  std::int32_t fPurgeStrategy = qtnPurgeBest;
};

}  // namespace qtn

/*
 * Keeps, per segment and user, a short ranked list of the fastest performances. In memory each is
 * a header; on disk it is a ".spf" file in that user's folder. Buckets sit in a vector sorted by
 * CompareBucket (SKU bytes, start, stop, then user key descending) and are found by binary search.
 * Each bucket holds up to cMaxRecords records, each a header without points plus its file path,
 * ordered by ascending duration. AddPerformance checks the header, writes the file through
 * SaveFile, then ranks the record and deletes the file of any record pushed out. LoadUserFiles
 * rebuilds the buckets from files already on disk. LoadPoints and GetBestPerformances read points
 * back from the files only when asked.
 */
#include "ridedata/segments/segment_performance_data.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "support/io/folders.h"
#include "support/io/io_error.h"
#include "support/io/safe_file.h"
#include "support/io/stream.h"
#include "support/text/ascii_text.h"
#include "support/text/date_time.h"
#include "support/text/display_texts.h"
#include "support/text/message_excerpt.h"
#include "support/text/unicode_text.h"

namespace qtn {
namespace fs = std::filesystem;

namespace {

// Nineteen characters of date stamp plus the "_" after them; the SKU starts right after.
constexpr std::size_t cDateStampLength = 20;  // "yyyy_mm_dd_hh_mm_ss_"
// How far a taken file name's date stamp moves on at most.
constexpr std::int64_t cMaxStampSeconds = 3600;
// Days from 1899-12-30 of 0001-01-01 (minus one) and of 10000-01-01.
constexpr double cFirstDateTime = -693594.0;
constexpr double cEndDateTime = 2958466.0;

bool EndsWithIgnoringCase(std::string_view aText, std::string_view aEnd) {
  // The end is compared with yrnSameTextAscii, so "x.SPF" also ends with ".spf".
  return aText.size() >= aEnd.size() && yrn::yrnSameTextAscii(aText.substr(aText.size() - aEnd.size()), aEnd);
}

// The name matches "????????????????????" + SKU + "*" + "spf".
bool MatchesSkuPattern(std::string_view aName, std::string_view aSkuText) {
  // The 20 stamp characters, the SKU and at least the three letters "spf" must fit, and the SKU
  // must sit exactly at offset 20.
  if (aName.size() < cDateStampLength + aSkuText.size() + 3) return false;
  return yrn::yrnSameTextAscii(aName.substr(cDateStampLength, aSkuText.size()), aSkuText) &&
         EndsWithIgnoringCase(aName, "spf");
}

// aName (a performance's file name) with its date stamp aSeconds after
// aDateTime's whole second; empty when the stamp would not keep its width.
std::string NameSecondsLater(const std::string& aName, double aDateTime, std::int64_t aSeconds) {
  // Re-encoding with 0 milliseconds drops the fraction, so each candidate stamp is a whole second.
  const yrn::TyrnDateTimeParts p = yrn::yrnDecodeDateTime(aDateTime);
  const double whole = yrn::yrnEncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, 0);
  const std::string stamp = qtnDateTimeToFileStamp(whole + static_cast<double>(aSeconds) / 86400.0);
  // The new stamp must keep its 19 characters, or the rest of the name would no longer line up;
  // the tail from offset 19 keeps the "_" and everything after it.
  if (stamp.size() + 1 != cDateStampLength || aName.size() < cDateStampLength) return {};
  return stamp + aName.substr(cDateStampLength - 1);
}

// aFile is a regular file holding exactly aBytes.
bool FileHolds(const fs::path& aFile, const std::vector<std::uint8_t>& aBytes) {
  std::error_code ec;
  // symlink_status means a link is never counted as the file. The size is compared before reading,
  // and any error gives false.
  if (!fs::is_regular_file(fs::symlink_status(aFile, ec)) || fs::file_size(aFile, ec) != aBytes.size() || ec)
    return false;
  try {
    // Read errors count as a mismatch instead of escaping.
    return yrn::yrnReadWholeFile(aFile) == aBytes;
  } catch (const std::exception&) {
    return false;
  }
}

bool IsValidUtf8(std::string_view aText) {
  // True only when the round trip through UTF-16 gives back exactly the same bytes.
  return yrn::yrnUtf16ToUtf8(yrn::yrnUtf8ToUtf16(aText)) == aText;
}

// Regular files directly in aFolder, sorted by name; empty when it can't be
// listed.
std::vector<std::string> ListFiles(const fs::path& aFolder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(aFolder, ec);
  // A folder that can't be listed gives no names rather than an error.
  if (ec) return names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // An error while moving to the next entry stops the listing; names gathered so far are kept.
    if (ec) break;
    std::error_code statusError;
    // An entry whose status can't be read is skipped.
    if (it->is_regular_file(statusError)) names.push_back(it->path().filename().string());
  }
  // Sorting makes the load order the same on every run.
  std::sort(names.begin(), names.end());
  return names;
}

// Copies every header field but not the points, so buckets never hold point arrays.
TqtnSegmentPerformance HeaderOnly(const TqtnSegmentPerformance& aPerformance) {
  TqtnSegmentPerformance header;
  header.Sku = aPerformance.Sku;
  header.Stop = aPerformance.Stop;
  header.Start = aPerformance.Start;
  header.UserKey = aPerformance.UserKey;
  header.DateTime = aPerformance.DateTime;
  header.Duration = aPerformance.Duration;
  header.AveragePower = aPerformance.AveragePower;
  header.Weight = aPerformance.Weight;
  header.Factor = aPerformance.Factor;
  return header;
}

}  // namespace

// --- TBucket -----------------------------------------------------------------

TqtnSegmentPerformanceData::TBucket::TBucket(TqtnSegmentPerformanceData* aOwner,
                                             std::string_view aSkuText, std::int32_t aStart,
                                             std::int32_t aStop, std::string_view aUserKey)
    : fSku(TqtnSkuRec::FromString(aSkuText)),
      fStart(aStart),
      fStop(aStop),
      fUserKey(TqtnLoginField::FromString(aUserKey)),
      fOwner(aOwner) {}

// With a null owner, the bucket never saves or deletes files; FindBucket and ClearPerformance use
// it only as a search key.
TqtnSegmentPerformanceData::TBucket::TBucket(TqtnSegmentPerformanceData* aOwner,
                                             const TqtnSegmentPerformance& aKey)
    : fSku(aKey.Sku), fStart(aKey.Start), fStop(aKey.Stop), fUserKey(aKey.UserKey), fOwner(aOwner) {}

const TqtnSegmentPerformance& TqtnSegmentPerformanceData::TBucket::GetRecord(std::int32_t aIndex) const {
  // Only the first fCount slots hold records.
  if (aIndex < 0 || aIndex >= fCount) throw std::out_of_range("TBucket.GetRecord: range error");
  return fRecords[static_cast<std::size_t>(aIndex)].Header;
}

const fs::path& TqtnSegmentPerformanceData::TBucket::GetRecordFile(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= fCount) throw std::out_of_range("TBucket.GetRecordFile: range error");
  return fRecords[static_cast<std::size_t>(aIndex)].FileName;
}

void TqtnSegmentPerformanceData::TBucket::Clear() {
  if (fOwner != nullptr) {
    // With an owner, every held record's file is removed; an ownerless bucket only forgets its
    // records.
    for (std::int32_t i = 0; i < fCount; ++i) fOwner->DeleteFiles(fRecords[static_cast<std::size_t>(i)]);
  }
  // Every slot is reset, so no stale path is left past fCount.
  for (TRecord& record : fRecords) record = TRecord{};
  fCount = 0;
}

std::int32_t TqtnSegmentPerformanceData::TBucket::FindPosition(double aDuration) const {
  for (std::int32_t i = 0; i < fCount; ++i) {
    const double duration = fRecords[static_cast<std::size_t>(i)].Header.Duration;
    // An equal duration counts as already held and gives -1. With durations 10, 20 and 30, a
    // duration of 25 gives 2, 35 gives 3 and 20 gives -1.
    if (duration == aDuration) return -1;
    if (duration > aDuration) return i;
  }
  return fCount;
}

bool TqtnSegmentPerformanceData::TBucket::WouldInsert(double aDuration, std::int32_t aStrategy) const {
  const std::int32_t pos = FindPosition(aDuration);
  if (pos < 0) return false;
  // Refused only when the bucket is full, the new result is slower than all held, and the strategy
  // is qtnKeepFastest; with qtnPurgeWorst it still goes into the last slot.
  return !(fCount == cMaxRecords && pos == cMaxRecords && aStrategy == qtnKeepFastest);
}

std::int32_t TqtnSegmentPerformanceData::TBucket::InsertRecord(TRecord aRecord, std::int32_t aStrategy) {
  if (!WouldInsert(aRecord.Header.Duration, aStrategy)) return -1;
  std::int32_t pos = FindPosition(aRecord.Header.Duration);
  auto at = [this](std::int32_t aIndex) -> TRecord& { return fRecords[static_cast<std::size_t>(aIndex)]; };
  TRecord pushedOut;
  // Full and slower than all: qtnPurgeWorst drops the last record, while any other strategy drops
  // record 0 and moves the rest down one; either way the new record takes the last slot.
  if (fCount == cMaxRecords && pos == cMaxRecords) {
    if (aStrategy == qtnPurgeWorst) {
      pushedOut = std::move(at(cMaxRecords - 1));
    } else {
      pushedOut = std::move(at(0));
      for (std::int32_t i = 0; i + 1 < cMaxRecords; ++i) at(i) = std::move(at(i + 1));
    }
    pos = cMaxRecords - 1;
  } else if (fCount == cMaxRecords) {
    pushedOut = std::move(at(cMaxRecords - 1));
    for (std::int32_t i = cMaxRecords - 1; i > pos; --i) at(i) = std::move(at(i - 1));
  } else {
    // Room left: the count grows and the records from pos on move up one.
    ++fCount;
    for (std::int32_t i = fCount - 1; i > pos; --i) at(i) = std::move(at(i - 1));
  }
  // The pushed-out result's own file goes, never the one just written.
  if (fOwner != nullptr && pushedOut.FileName != aRecord.FileName) fOwner->DeleteFiles(pushedOut);
  at(pos) = std::move(aRecord);
  return pos;
}

std::int32_t TqtnSegmentPerformanceData::TBucket::Insert(const TqtnSegmentPerformance& aPerformance,
                                                         std::int32_t aStrategy) {
  if (!WouldInsert(aPerformance.Duration, aStrategy)) return -1;
  // The ranked header drops the points; only the file keeps them.
  TRecord record{HeaderOnly(aPerformance), {}};
  // Saved first: a failed save changes nothing and loses no kept result.
  if (fOwner != nullptr) record.FileName = fOwner->SaveFile(aPerformance);
  // With no owner, or with two or fewer points, FileName stays empty and the record is ranked
  // without a file.
  return InsertRecord(std::move(record), aStrategy);
}

std::int32_t TqtnSegmentPerformanceData::TBucket::InsertLoaded(const TqtnSegmentPerformance& aPerformance,
                                                               const fs::path& aFileName,
                                                               std::int32_t aStrategy) {
  // The existing file is ranked as it is and nothing is written, but with an owner a pushed-out
  // record's file is still deleted.
  return InsertRecord(TRecord{HeaderOnly(aPerformance), aFileName}, aStrategy);
}

// --- the store -----------------------------------------------------------------

TqtnSegmentPerformanceData::TqtnSegmentPerformanceData(TqtnFolders* aFolders) : fFolders(aFolders) {}

TqtnSegmentPerformanceData::~TqtnSegmentPerformanceData() { Clear(); }

void TqtnSegmentPerformanceData::Clear() { fBuckets.clear(); }

std::int32_t TqtnSegmentPerformanceData::CompareSegment(const TBucket& aA, const TBucket& aB) {
  // memcmp compares the four SKU bytes as unsigned bytes, the first byte deciding first.
  const int sku = std::memcmp(aA.Sku().Bytes().data(), aB.Sku().Bytes().data(), 4);
  if (sku != 0) return sku < 0 ? -1 : 1;
  if (aA.Start() != aB.Start()) return aA.Start() < aB.Start() ? -1 : 1;
  if (aA.Stop() != aB.Stop()) return aA.Stop() < aB.Stop() ? -1 : 1;
  return 0;
}

std::int32_t TqtnSegmentPerformanceData::CompareBucket(const TBucket& aA, const TBucket& aB) {
  const std::int32_t segment = CompareSegment(aA, aB);
  if (segment != 0) return segment;
  // The user keys in reverse: the other bucket's key against this one's.
  const int key = aB.UserKey().AsString().compare(aA.UserKey().AsString());
  return key < 0 ? -1 : (key > 0 ? 1 : 0);
}

std::size_t TqtnSegmentPerformanceData::Search(const TBucket& aKey, bool& aFound) const {
  // lower_bound needs fBuckets kept sorted by CompareBucket; the index returned is also where a
  // missing key goes to keep that order.
  const auto it = std::lower_bound(fBuckets.begin(), fBuckets.end(), aKey,
                                   [](const std::unique_ptr<TBucket>& aItem, const TBucket& aSought) {
                                     return CompareBucket(*aItem, aSought) < 0;
                                   });
  aFound = it != fBuckets.end() && CompareBucket(**it, aKey) == 0;
  return static_cast<std::size_t>(it - fBuckets.begin());
}

const TqtnSegmentPerformanceData::TBucket* TqtnSegmentPerformanceData::FindBucket(
    const TqtnSegmentPerformance& aKey) const {
  // Only the SKU, start, stop and user key of this temporary key affect the search.
  const TBucket key(nullptr, aKey);
  bool found = false;
  const std::size_t index = Search(key, found);
  return found ? fBuckets[index].get() : nullptr;
}

TqtnSegmentPerformanceData::TBucket& TqtnSegmentPerformanceData::BucketFor(
    const TqtnSegmentPerformance& aPerformance) {
  // Built before the search so it can be inserted without a second search; it is discarded when a
  // bucket is found.
  auto bucket = std::make_unique<TBucket>(this, aPerformance);
  bool found = false;
  const std::size_t index = Search(*bucket, found);
  if (found) return *fBuckets[index];
  // Inserting at the search index keeps fBuckets sorted.
  return **fBuckets.insert(fBuckets.begin() + static_cast<std::ptrdiff_t>(index), std::move(bucket));
}

// Returns an empty string when the header can name a file, otherwise the reason.
std::string TqtnSegmentPerformanceData::CheckHeader(const TqtnSegmentPerformance& aPerformance) {
  const std::string sku = aPerformance.Sku.ToString();
  if (TqtnSkuRec::TryStrToIndex(sku) < 0) return "invalid SKU \"" + yrn::yrnMessageExcerpt(sku) + "\"";
  // The date names the file: it must be a day of the years 1 to 9999.
  if (!(aPerformance.DateTime > cFirstDateTime && aPerformance.DateTime < cEndDateTime)) {
    return "invalid date " + std::to_string(aPerformance.DateTime);
  }
  const std::string key = aPerformance.UserKey.AsString();
  // The key becomes a folder name, so it must be valid UTF-8 and a single safe path component.
  if (!IsValidUtf8(key) || !yrn::yrnIsSafePathComponent(key)) {
    return "user key \"" + yrn::yrnMessageExcerpt(key) + "\" is not a single safe folder name";
  }
  return {};
}

fs::path TqtnSegmentPerformanceData::GetFileName(const TqtnSegmentPerformance& aPerformance) {
  const std::string reason = CheckHeader(aPerformance);
  if (!reason.empty()) throw std::invalid_argument("TqtnSegmentPerformanceData.GetFileName: " + reason);
  // Each user's files go into that user's own folder.
  const fs::path folder = fFolders->GetUserSegPerfDirectory(aPerformance.UserKey.AsString());
  return yrn::yrnJoinPathComponent(folder, aPerformance.FileName() + ".spf",
                                   "TqtnSegmentPerformanceData.GetFileName");
}

fs::path TqtnSegmentPerformanceData::SaveFile(const TqtnSegmentPerformance& aPerformance) {
  // Short performances are never written; the empty path leaves the record without a file.
  if (aPerformance.Points.Count <= 2) return {};
  const fs::path first = GetFileName(aPerformance);
  const std::string name = first.filename().string();
  yrn::TyrnMemoryStream content;
  // Serialised once; the same bytes are tried under each candidate name.
  aPerformance.WriteToStream(content);
  // later 0 tries the name itself; 1 to 3600 move the date stamp on one second at a time.
  for (std::int64_t later = 0; later <= cMaxStampSeconds; ++later) {
    fs::path fileName = first;
    if (later > 0) {
      const std::string moved = NameSecondsLater(name, aPerformance.DateTime, later);
      // A stamp that would change width ends the search early.
      if (moved.empty()) break;
      fileName = first.parent_path() / moved;
    }
    // Never over a file that took the name meanwhile (another save).
    if (yrn::yrnCreateNewFile(fileName, content.Data())) return fileName;
    // A name that already holds identical bytes is reused, so saving the same performance twice
    // makes no second file.
    if (FileHolds(fileName, content.Data())) return fileName;  // kept there already
  }
  // Every candidate name is held by other content.
  throw yrn::EyrnIo("TqtnSegmentPerformanceData.SaveFile: no free file name for " + first.string());
}

void TqtnSegmentPerformanceData::DeleteFiles(const TBucket::TRecord& aRecord) {
  // A record without a file has nothing to delete; removal errors are ignored.
  if (aRecord.FileName.empty()) return;
  std::error_code ec;
  fs::remove(aRecord.FileName, ec);
}

bool TqtnSegmentPerformanceData::LoadPoints(TqtnSegmentPerformance& aPerformance, const fs::path& aFileName) {
  // Cleared first so that a failed load leaves no old points behind.
  aPerformance.Points.SetCount(0);
  try {
    // An empty path means the name derived from the header, which GetFileName checks first.
    const fs::path fileName = aFileName.empty() ? GetFileName(aPerformance) : aFileName;
    return aPerformance.LoadFromFile(fileName);
  } catch (const std::exception&) {
    return false;
  }
}

void TqtnSegmentPerformanceData::LoadFile(const fs::path& aFileName) {
  TqtnSegmentPerformance performance;
  if (!performance.LoadFromFile(aFileName)) return;
  // Files with fewer than three points are never written by SaveFile, so such a file is removed.
  if (performance.Points.Count < 3) {
    std::error_code ec;
    fs::remove(aFileName, ec);
    return;
  }
  // No SKU at all: not held.
  const auto& sku = performance.Sku.Bytes();
  // The four SKU bytes read as a little-endian i32; a value of zero or below raises.
  const auto first = static_cast<std::int32_t>(static_cast<std::uint32_t>(sku[0]) | (static_cast<std::uint32_t>(sku[1]) << 8) |
                                               (static_cast<std::uint32_t>(sku[2]) << 16) |
                                               (static_cast<std::uint32_t>(sku[3]) << 24));
  if (first <= 0) throw yrn::EyrnIo("TqtnSegmentPerformanceData.LoadFile: no SKU");
  const std::string reason = CheckHeader(performance);
  if (!reason.empty()) throw yrn::EyrnIo("TqtnSegmentPerformanceData.LoadFile: " + reason);
  // In a full bucket this may push out a record loaded earlier, and that record's file is then
  // deleted.
  BucketFor(performance).InsertLoaded(performance, aFileName, fPurgeStrategy);
}

std::vector<TqtnSegmentPerformanceData::TSkippedFile> TqtnSegmentPerformanceData::LoadUserFiles(
    const fs::path& aFolder, const std::vector<std::string>& aSkuTexts) {
  // Buckets already held are dropped before loading.
  Clear();
  std::vector<TSkippedFile> skipped;
  std::error_code ec;
  if (!fs::is_directory(aFolder, ec)) return skipped;
  const std::vector<std::string> names = ListFiles(aFolder);
  // Every non-empty SKU text scans all listed names.
  for (const std::string& sku : aSkuTexts) {
    if (sku.empty()) continue;
    for (const std::string& name : names) {
      if (!MatchesSkuPattern(name, sku)) continue;
      const fs::path fileName = aFolder / name;
      try {
        // A failing file is reported with its message, and the remaining files still load.
        LoadFile(fileName);
      } catch (const std::exception& e) {
        skipped.push_back(TSkippedFile{fileName, e.what()});
      }
    }
  }
  return skipped;
}

std::int32_t TqtnSegmentPerformanceData::AddPerformance(const TqtnSegmentPerformance& aPerformance) {
  // Refuse a result that could not name its file before it joins a bucket.
  const std::string reason = CheckHeader(aPerformance);
  // Raised before any bucket is created for this performance.
  if (!reason.empty()) throw std::invalid_argument("TqtnSegmentPerformanceData.AddPerformance: " + reason);
  // Returns the rank position, or -1 when the result was not kept.
  return BucketFor(aPerformance).Insert(aPerformance, fPurgeStrategy);
}

void TqtnSegmentPerformanceData::AddPerformances(const TqtnSegmentPerformanceArray& aPerformances) {
  // The first invalid header raises out of the loop; performances added before it stay added.
  for (const TqtnSegmentPerformance& performance : aPerformances) AddPerformance(performance);
}

void TqtnSegmentPerformanceData::ClearPerformance(const TqtnSegmentPerformance& aPerformance) {
  const TBucket key(nullptr, aPerformance);
  bool found = false;
  const std::size_t index = Search(key, found);
  // The bucket's files are deleted, but the empty bucket stays in fBuckets.
  if (found) fBuckets[index]->Clear();
}

void TqtnSegmentPerformanceData::ClearPerformances(const TqtnSegmentPerformanceArray& aPerformances) {
  for (const TqtnSegmentPerformance& performance : aPerformances) ClearPerformance(performance);
}

TqtnSegmentPerformanceArray TqtnSegmentPerformanceData::GetBestPerformances(std::string_view aSkuText,
                                                                          std::int32_t aStart,
                                                                          std::int32_t aStop,
                                                                          std::string_view aUserKey) {
  // Ownerless, so merging never saves or deletes files; aUserKey only keys the merged bucket and
  // must pass FromString.
  TBucket merged(nullptr, aSkuText, aStart, aStop, aUserKey);
  for (const std::unique_ptr<TBucket>& bucket : fBuckets) {
    // Takes every user's bucket for this SKU, start and stop.
    if (CompareSegment(*bucket, merged) != 0) continue;
    for (std::int32_t i = 0; i < bucket->Count(); ++i) {
      // qtnKeepFastest caps the merge at the cMaxRecords fastest; a duration already merged from
      // an earlier bucket is skipped.
      merged.InsertLoaded(bucket->GetRecord(i), bucket->GetRecordFile(i), qtnKeepFastest);
    }
  }
  TqtnSegmentPerformanceArray result;
  for (std::int32_t i = 0; i < merged.Count(); ++i) {
    const fs::path& fileName = merged.GetRecordFile(i);
    // A record without a file has no points to load.
    if (fileName.empty()) continue;
    TqtnSegmentPerformance performance = merged.GetRecord(i);
    // Points come from the record's own file; records whose file can't be read are left out.
    if (LoadPoints(performance, fileName) && performance.Points.Count >= 1) {
      result.push_back(std::move(performance));
    }
  }
  return result;
}

std::vector<TqtnSegmentPerformanceData::TSkippedFile> TqtnSegmentPerformanceData::CopyUserFiles(
    std::string_view aFromKey, std::string_view aToKey) {
  std::vector<TSkippedFile> skipped;
  // Converted before anything else, so a key over 32 bytes raises before any file is read.
  const TqtnLoginField toKey = TqtnLoginField::FromString(aToKey);
  const fs::path fromFolder = fFolders->GetUserSegPerfDirectory(aFromKey);
  const fs::path toFolder = fFolders->GetUserSegPerfDirectory(aToKey);
  std::error_code ec;
  // Both users' folders must already exist.
  if (!fs::is_directory(fromFolder, ec) || !fs::is_directory(toFolder, ec)) return skipped;
  // Copying to the same key, compared with yrnSameTextAscii, does nothing.
  if (yrn::yrnSameTextAscii(aFromKey, aToKey)) return skipped;
  for (const std::string& name : ListFiles(fromFolder)) {
    if (!EndsWithIgnoringCase(name, ".spf")) continue;
    const fs::path fileName = fromFolder / name;
    try {
      TqtnSegmentPerformance performance;
      if (!performance.LoadFromFile(fileName)) continue;
      // Only the key changes. SaveFile checks the header again and writes into the target user's
      // folder under a name built from it.
      performance.UserKey = toKey;
      // The copies are only written to disk; no bucket is updated.
      SaveFile(performance);
    } catch (const std::exception& e) {
      skipped.push_back(TSkippedFile{fileName, e.what()});
    }
  }
  return skipped;
}

}  // namespace qtn

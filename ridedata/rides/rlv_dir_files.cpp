// The catalogue's files: the catalogue file of the data folder, the rider's
// own rides file in the video folder, the videos the video folder holds
// looked at again, the clean-up of route files the catalogue no longer
// lists, and the developer report.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <pugixml.hpp>

#include "ridedata/rides/csv_field.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/routes/rlv_data.h"
#include "support/io/safe_file.h"
#include "support/text/ascii_text.h"
#include "support/text/code_page_1252.h"
#include "support/text/message_excerpt.h"
#include "support/text/number_text.h"
#include "support/text/unicode_text.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

// pugixml output with CR LF line ends.
class TCrLfWriter : public pugi::xml_writer {
 public:
  // pugixml hands the output over in chunks, so each call appends to Text, and every LF in a chunk
  // gets a CR added in front of it.
  void write(const void* aData, std::size_t aSize) override {
    const char* p = static_cast<const char*>(aData);
    for (std::size_t i = 0; i < aSize; ++i) {
      if (p[i] == '\n') Text += '\r';
      Text += p[i];
    }
  }
  // Collects the whole document across all write calls; it is read once the save has finished.
  std::string Text;
};

// Indents with two spaces and writes UTF-8; because of TCrLfWriter the text that comes back has CR
// LF line ends.
std::string SaveXml(const pugi::xml_document& aDocument) {
  TCrLfWriter writer;
  aDocument.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
  return writer.Text;
}

// The string's bytes go to yrnSafeReplaceFile unchanged, so the text must already be in the
// encoding the file should have.
void SaveText(const fs::path& aFile, const std::string& aText) {
  yrn::yrnSafeReplaceFile(aFile, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(aText.data()),
                                                                aText.size()));
}

// Any byte up to and including space counts as blank, so tabs, CR, LF and other control bytes are
// cut from both ends. The cast to unsigned char keeps bytes from 0x80 up, such as UTF-8 lead
// bytes, from being cut. For example, " \tName\r\n" gives "Name".
std::string Trim(std::string_view aText) {
  while (!aText.empty() && static_cast<unsigned char>(aText.front()) <= ' ') aText.remove_prefix(1);
  while (!aText.empty() && static_cast<unsigned char>(aText.back()) <= ' ') aText.remove_suffix(1);
  return std::string(aText);
}

bool ParseBool(std::string_view aText) {
  // The match ignores case and surrounding blanks: " true " and "1" give true, while "yes", "0"
  // and an empty value give false.
  const std::string t = qtnUpperText(Trim(aText));
  return t == "TRUE" || t == "1";
}

// A decimal attribute; nullopt when missing, raises when it is not a number.
// A number no float holds ("1e39") raises as well.
std::optional<float> FloatAttr(const pugi::xml_node& aNode, const char* aName) {
  const pugi::xml_attribute a = aNode.attribute(aName);
  if (!a) return std::nullopt;
  const double value = yrn::yrnStrToFloat(a.value());
  // Written as a negated <= so that NaN also fails, because every comparison with NaN is false.
  // For example, "1e39" gives 1e39, which is above the float maximum of about 3.4e38, so it
  // raises.
  if (!(std::fabs(value) <= std::numeric_limits<float>::max()))
    throw std::runtime_error("'" + yrn::yrnMessageExcerpt(a.value()) + "' is not a valid floating point value");
  return static_cast<float>(value);
}

// Shortest text that reads back as the same float, never in exponent form.
std::string FloatText(float aValue) {
  char buffer[64];
  // Without a precision, to_chars in fixed form gives the shortest digits that read back as the
  // same float: 2.5f gives "2.5" and 100.0f gives "100". Sixty-four bytes is more than the largest
  // float needs, which is 39 integer digits.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, aValue, std::chars_format::fixed);
  return std::string(buffer, r.ptr);
}

bool IsValidUtf8(std::string_view aText) {
  std::size_t pos = 0;
  while (pos < aText.size()) {
    const std::size_t before = pos;
    const char32_t c = yrn::yrnNextUtf8CodePoint(aText, pos);
    // The decoder reports a bad sequence as U+FFFD. That result counts as an error unless the
    // bytes at that point really are EF BF BD, the encoded replacement character. A step that does
    // not advance also counts as invalid. An empty text is valid.
    if (c == 0xFFFD && !(aText.substr(before, 3) == "\xEF\xBF\xBD")) return false;
    if (pos == before) return false;
  }
  return true;
}

// The text of a catalogue file as UTF-8: a byte-order mark decides, else
// UTF-8 when the bytes are valid UTF-8, else code page 1252.
std::string DecodeText(const std::vector<std::uint8_t>& aBytes) {
  const std::string_view raw(reinterpret_cast<const char*>(aBytes.data()), aBytes.size());
  // The UTF-8 byte-order mark is removed and the rest is taken as it is. The order of the checks
  // matters: FF FE is little-endian UTF-16 and FE FF is big-endian.
  if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") return std::string(raw.substr(3));
  if (raw.size() >= 2 && raw.substr(0, 2) == "\xFF\xFE")
    return yrn::yrnUtf16ToUtf8(yrn::yrnUtf16BytesToText(raw.substr(2), false));
  if (raw.size() >= 2 && raw.substr(0, 2) == "\xFE\xFF")
    return yrn::yrnUtf16ToUtf8(yrn::yrnUtf16BytesToText(raw.substr(2), true));
  // With no byte-order mark, text that decodes cleanly as UTF-8 is kept. Anything else, such as a
  // lone 0xE9 byte, is read as code page 1252.
  if (IsValidUtf8(raw)) return std::string(raw);
  return yrn::yrnCp1252ToUtf8(raw);
}

// Every VIDEO_NAME="..." (or '...') of a text, whatever attributes follow.
std::vector<std::string> RegexVideoNames(const std::string& aText) {
  std::vector<std::string> names;
  // Group 1 captures a double-quoted value and group 2 a single-quoted one. The pattern runs on
  // the raw text, so it also finds names inside XML comments and on any element.
  static const char* pattern = "VIDEO_NAME\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')";
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   PCRE2_MULTILINE, &error, &offset, nullptr);
  // If compiling fails, the result is an empty list and no names are found.
  if (!code) return names;
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
  PCRE2_SIZE start = 0;
  const auto subject = reinterpret_cast<PCRE2_SPTR>(aText.data());
  while (start <= aText.size()) {
    const int rc = pcre2_match(code, subject, aText.size(), start, 0, match, nullptr);
    if (rc < 0) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match);
    // rc is one more than the highest group that took part in the match, so only the group that
    // matched is read. A group that did not take part is left as PCRE2_UNSET.
    for (int g = 1; g <= 2 && g < rc; ++g)
      if (ov[2 * g] != PCRE2_UNSET) names.emplace_back(aText.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
    // Searching resumes after the match. For an empty match it moves one byte on so it cannot loop
    // at the same place; the loop ends when pcre2_match reports no further match.
    start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
  }
  pcre2_match_data_free(match);
  pcre2_code_free(code);
  return names;
}

// Loads an XML file; false when it cannot be read or is not well-formed.
bool LoadXmlFile(const fs::path& aFile, pugi::xml_document& aDocument) {
  std::error_code ec;
  // A missing path, a folder, or a status error all give false, because the error_code overload
  // does not throw.
  if (!fs::is_regular_file(aFile, ec)) return false;
  std::vector<std::uint8_t> bytes;
  try {
    bytes = yrn::yrnReadWholeFile(aFile);
  } catch (const std::exception&) {
    return false;
  }
  // Unlike ProtectedVideoNames, these bytes are not passed through DecodeText; pugixml's own
  // encoding detection applies.
  return static_cast<bool>(aDocument.load_buffer(bytes.data(), bytes.size()));
}

}  // namespace

void qtnSaveCatalogueXml(const fs::path& aFile, const pugi::xml_document& aDocument) {
  // Writes the document with two-space indent and CR LF ends, replacing the file as a whole.
  SaveText(aFile, SaveXml(aDocument));
}

// --- catalogue file ---------------------------------------------------------------

void TqtnRlvDir::LoadCatalogue() {
  // Cleared first so that a repeated load does not add the segment definitions a second time.
  fSegmentDefs.clear();
  const fs::path local = GetLocalCatalogueFileName();
  const fs::path delivered = GetCatalogueFileName();
  std::error_code ec;
  pugi::xml_document document;
  // The local catalogue takes precedence. The delivered one is read only when no local file
  // exists, so a local file that fails to load leaves the catalogue empty.
  if (fs::exists(local, ec)) {
    if (LoadXmlFile(local, document)) {
      ReadVideoList(document);
      ReadDownloadSources(document);
      const fs::path exported = fDataFolder / qtnRlvExportCatalogueName;
      // The local catalogue is written out under the export name and read back in. The entries and
      // segment definitions then hold what that export file gives.
      SaveText(exported, SaveXml(document));
      pugi::xml_document again;
      if (LoadXmlFile(exported, again)) {
        // The second read replaces what the first added.
        fSegmentDefs.clear();
        ReadVideoList(again);
        ReadDownloadSources(again);
      }
    }
  } else if (fs::exists(delivered, ec)) {
    if (LoadXmlFile(delivered, document)) {
      ReadVideoList(document);
      ReadDownloadSources(document);
    }
  }
  // Runs even when no catalogue was read.
  AttachDownloadSources();
}

void TqtnRlvDir::ReadVideoList(const pugi::xml_document& aDocument) {
  const pugi::xml_node root = aDocument.document_element();
  // VER is not used: a value that does not read stops nothing.
  for (const pugi::xml_node video : root.child("VIDEO_LIST").children("VIDEO")) {
    try {
      ReadVideo(video);
    } catch (const std::exception&) {
      // One element that cannot be read does not stop the others.
    }
  }
  // A stable sort keeps the file order among definitions with equal SKUs.
  std::stable_sort(fSegmentDefs.begin(), fSegmentDefs.end(), [](const auto& aA, const auto& aB) {
    return TqtnRlvSegmentDef::CompareSku(aA.get(), aB.get()) < 0;
  });
  // Every entry is recalculated, including those that no VIDEO element named.
  for (auto& e : fEntries) e->Recalculate();
}

void TqtnRlvDir::ReadVideo(const pugi::xml_node& aVideo) {
  const std::string name = aVideo.attribute("VIDEO_NAME").value();
  if (name.empty()) return;
  const TqtnSkuRec sku = TqtnSkuRec::FromFileName(name);
  std::int32_t index = 0;
  // A video whose SKU no entry has is ignored. Only entries already known get catalogue data.
  if (!FindEntryBySku(sku.ToString(), index)) return;
  TqtnRlvDirEntry& entry = *fEntriesBySku[static_cast<std::size_t>(index)];

  // Everything that can fail is read before the entry is touched.
  std::string friendly = aVideo.child("FRIENDLY_NAME").child_value();
  // Fallbacks run in a chain: an empty friendly name takes the entry's name, and an empty
  // description then takes the friendly name.
  if (friendly.empty()) friendly = entry.fName;
  std::string description = aVideo.child("DESCRIPTION").child_value();
  if (description.empty()) description = friendly;
  const yrn::TyrnCountryRec* country = nullptr;
  if (const pugi::xml_node c = aVideo.child("COUNTRY")) {
    std::string code = c.child_value();
    // The mapping is applied only once, so "YZ" becomes "IR" and does not go on to "IE".
    if (code == "IR")
      code = "IE";
    else if (code == "YZ")
      code = "IR";
    country = yrn::TyrnCountryRec::ByAbr2(code);
  }
  // A missing STATUS, or any text other than ACTIVE or INPROCESS in any case, leaves the video
  // listed.
  std::uint8_t status = qtnRlvStatusListed;
  if (const pugi::xml_node s = aVideo.child("STATUS")) {
    const std::string text = qtnUpperText(s.child_value());
    status = text == "ACTIVE" ? qtnRlvStatusAvailable : (text == "INPROCESS" ? qtnRlvStatusInProcess : qtnRlvStatusListed);
  }
  std::int32_t minTime = 0;
  if (const pugi::xml_node m = aVideo.child("MIN_TIME"))
    if (!yrn::yrnTryStrToInt(m.child_value(), minTime)) minTime = 0;
  float floor = 0, scale = 1, power = 1;
  // FloatAttr can raise here. That abandons this VIDEO before any field of the entry is set,
  // because ReadVideoList catches the exception.
  if (const pugi::xml_node cc = aVideo.child("COLOR_CORR")) {
    if (auto v = FloatAttr(cc, "FLOOR")) floor = *v;
    if (auto v = FloatAttr(cc, "SCALE")) scale = *v;
    if (auto v = FloatAttr(cc, "POWER")) power = *v;
  }
  bool hd = entry.fHD, k4 = entry.fK4;
  if (const pugi::xml_node q = aVideo.child("HAS_QUALITY")) {
    // An attribute changes the flag only when present, and only exactly "1" means true: "true"
    // gives false.
    if (const pugi::xml_attribute a = q.attribute("HD")) hd = std::string_view(a.value()) == "1";
    if (const pugi::xml_attribute a = q.attribute("K4")) k4 = std::string_view(a.value()) == "1";
  }
  const TqtnVideoFixList distanceFixes = TqtnRlvDirEntry::ParseFixList(aVideo.child("DIST_CORR").child_value());
  const TqtnVideoFixList elevationFixes = TqtnRlvDirEntry::ParseFixList(aVideo.child("ALT_CORR").child_value());

  entry.fFriendlyName = friendly;
  entry.fDescription = description;
  entry.fCountry = country;
  entry.fStatus = status;
  entry.fMinVideoPosition = minTime;
  entry.fColorFloor = floor;
  entry.fColorScale = scale;
  entry.fColorPower = power;
  entry.fHD = hd;
  entry.fK4 = k4;
  // Once an entry's route data is loaded, the catalogue's distance and elevation fixes no longer
  // replace the ones it holds.
  if (!entry.RouteDataLoaded()) {
    entry.fDistanceFixes = distanceFixes;
    entry.fElevationFixes = elevationFixes;
  }
  const auto route = entry.GetRouteData();
  // The route length limits both the segment list and the brake sections below.
  const float length = route->Length();

  TqtnRlvSegmentDefList read;
  TqtnRlvSegmentDef::ReadSegList(read, entry.fSku.ToString(), aVideo, static_cast<std::int32_t>(length));
  for (std::int32_t i = 0; i < read.Count(); ++i)
    fSegmentDefs.push_back(std::shared_ptr<const TqtnRlvSegmentDef>(read.Extract(i)));
  read.Clear();

  // The sections are rebuilt on every read, so the second pass in LoadCatalogue replaces them
  // rather than adding to them.
  entry.fBrakeSections.clear();
  for (const pugi::xml_node section : aVideo.child("VBRAKE").children("VBRAKE_SECTION")) {
    double value = 0;
    // A start needs the attribute present and a number that reads. A missing or negative start
    // skips just that section.
    const float start = yrn::yrnTryStrToFloat(section.attribute("SECTION_START").value(), value) &&
                                section.attribute("SECTION_START")
                            ? static_cast<float>(value)
                            : -1.0f;
    if (start < 0) continue;
    float stop = yrn::yrnTryStrToFloat(section.attribute("SECTION_STOP").value(), value) &&
                         section.attribute("SECTION_STOP")
                     ? static_cast<float>(value)
                     : -1.0f;
    if (stop < 0) continue;
    // A stop past the end of the route is pulled back to the route length.
    if (stop > length) stop = length;
    // One bad section discards all the others. For example, with a length of 5000 and a section
    // from 300 to 200, the result is the single section {0, 5000}, and reading stops.
    if (stop < 1 || stop < start) {
      entry.fBrakeSections.assign(1, TqtnRlvBrakeSection{0, length});
      break;
    }
    entry.fBrakeSections.push_back({start, stop});
  }
}

// --- rides files --------------------------------------------------------------------

std::optional<TqtnRideIdentity> TqtnRlvDir::StoredIdentity(const std::vector<TqtnRlvStoredPart>& aParts) const {
  TqtnRideLogDefPartArray parts;
  for (const TqtnRlvStoredPart& part : aParts) {
    std::int32_t index = 0;
    // One part whose name no entry has leaves the whole ride without an identity.
    if (!FindEntryByName(part.Name, index)) return std::nullopt;
    const TqtnRlvDirEntry& entry = *fEntries[static_cast<std::size_t>(index)];
    const float length = entry.GetRouteData()->Length();
    // As a reading gives a part whose video is at hand.
    float stop = part.Stop;
    // A stop below 1 means "to the end" and becomes length - 1, with a floor of 1. For example, a
    // length of 0.5 gives -0.5, which becomes 1.
    if (stop < 1) stop = length - 1;
    if (stop < 1) stop = 1;
    parts.push_back(TqtnRideLogDefPart::Create(entry.Sku().ToAnsi(), length, part.Start, stop));
  }
  return TqtnRideLogDef::ComputeIdentity(parts);
}

void TqtnRlvDir::ReadRidesFile(const fs::path& aFileName, bool aCatalogueRides) {
  std::error_code ec;
  // The catalogue's rides file gets no clean-up, no report and no kept copy; only the rider's file
  // does.
  if (!aCatalogueRides) yrn::yrnRemoveLeftoverTempFiles(aFileName);  // of saves a kill interrupted
  // Stays "-" when the file does not exist. Once the file is found it is cleared, and then set to
  // the stamp of the bytes read.
  if (!aCatalogueRides) fFiledText = "-";
  if (!fs::exists(aFileName, ec)) return;
  // The rider's file is read once, so that a copy kept of it is the file as
  // read: a later save of the rider's rides replaces it.
  std::vector<std::uint8_t> bytes;
  std::string unreadable;
  if (!aCatalogueRides) fFiledText.clear();
  if (!fs::is_regular_file(aFileName, ec)) {
    // Whatever the reason, the file is read no further. For the rider's file the reason goes into
    // the report.
    unreadable = "it is not a file";
  } else {
    try {
      bytes = yrn::yrnReadWholeFile(aFileName);
      if (!aCatalogueRides)
        fFiledText = TqtnLiveStateSave::TextStamp(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const std::exception& e) {
      unreadable = e.what();
    }
  }
  pugi::xml_document document;
  if (unreadable.empty()) {
    const pugi::xml_parse_result parsed = document.load_buffer(bytes.data(), bytes.size());
    if (!parsed) {
      std::string what = parsed.description();
      // The first letter of pugixml's description is lowered so that it fits mid-sentence, and the
      // byte offset of the error is added after it.
      if (!what.empty()) what[0] = yrn::yrnAsciiLowerChar(what[0]);
      unreadable = "it is not a whole XML document: " + what + " at byte " + std::to_string(parsed.offset);
      // Kept only when the bytes did read. A file that is not a file, or that failed to read, has
      // nothing to copy.
      if (!aCatalogueRides) KeepDamagedUserRides(aFileName, bytes);
    }
  }
  if (!unreadable.empty()) {
    if (!aCatalogueRides) {
      // Only the rider's file is reported; a damaged catalogue rides file is passed over silently.
      fUserRidesReport.Unreadable = true;
      fUserRidesReport.Reason = std::move(unreadable);
    }
    return;
  }
  const pugi::xml_node root = document.document_element();
  // VER is not used. A value that does not read must not end the build: the
  // rider's rides would be missing from the next save of the rides file.
  // A file without RIDES_LIST holds no rides.
  for (const pugi::xml_node node : root.child("RIDES_LIST").children("RIDE")) {
    auto ride = NewRide();
    ride->BeginBuild();
    const std::string name = node.attribute("RIDE_NAME").value();
    // The name is the default for the friendly name and the description. Trimmed, non-empty
    // elements replace those defaults below.
    ride->SetName(name);
    ride->SetSkuText(TqtnRlvRide::SkuTextOfName(name));
    ride->SetFriendlyName(name);
    ride->SetDescription(name);
    if (std::string t = Trim(node.child("FRIENDLY_NAME").child_value()); !t.empty()) ride->SetFriendlyName(t);
    if (std::string t = Trim(node.child("DESCRIPTION").child_value()); !t.empty()) ride->SetDescription(t);
    ride->SetGpsOff(ParseBool(node.attribute("RIDE_GPS_OFF").value()));
    ride->SetGrandTour(ParseBool(node.attribute("IS_GRAND_TOUR").value()));
    ride->SetCatalogueRide(aCatalogueRides);
    std::vector<TqtnRlvStoredPart> stored;
    try {
      const pugi::xml_node parts = node.child("PARTS_LIST");
      // A ride without PARTS_LIST is left out, as is one whose PART_START or PART_STOP is not a
      // number (FloatAttr raises). A missing start or stop reads as 0.
      if (!parts) throw std::runtime_error("it has no PARTS_LIST");
      for (const pugi::xml_node part : parts.children("PART")) {
        const std::string partName = part.attribute("PART_NAME").value();
        float stop = FloatAttr(part, "PART_STOP").value_or(0.0f);
        const float start = FloatAttr(part, "PART_START").value_or(0.0f);
        // The values are stored exactly as read, before the stop rule below is applied, so that a
        // save can write them back unchanged.
        stored.push_back({partName, start, stop});
        std::int32_t index = 0;
        // A part whose video is at hand gets its real range. Otherwise its name is recorded as
        // missing, and if an entry of that name exists, a placeholder part with range 0..0 is
        // added. A name no entry has adds no part.
        if (FindLocalEntryByName(partName, index)) {
          TqtnRlvRidePart_1& p = ride->AddPart(fLocalEntries[static_cast<std::size_t>(index)]);
          if (stop < 1) stop = p.RouteData().Length() - 1;
          if (stop < 1) stop = 1;
          p.SetRange(start, stop);
        } else {
          ride->AddMissingPartName(partName);
          if (FindEntryByName(partName, index)) ride->AddPart(fEntries[static_cast<std::size_t>(index)]).SetRange(0, 0);
        }
      }
    } catch (const std::exception& e) {
      // This ride is discarded, the next one is read; the rider learns of it
      // and the file as read is kept before a save can drop the ride.
      if (!aCatalogueRides) fUserRidesReport.LeftOut.push_back({name, e.what()});
      continue;
    }
    if (ride->MissingPartCount() > 0) {
      // Its definition as the line and the route files give it, as with its videos at hand.
      const std::optional<TqtnRideIdentity> identity = StoredIdentity(stored);
      // A catalogue ride lacking any video is not added; it appears only as an absent row carrying
      // the identity it would have.
      if (aCatalogueRides) {
        AddAbsentRow(name, "catalogue", identity);
        continue;
      }
      // A rider's ride with missing parts keeps its parts as read, for UserRidesText to write
      // back.
      ride->SetStoredParts(std::move(stored));
      ride->SetStoredIdentity(identity);
    }
    // The ride is finished and recalculated only after AddRide has taken it over.
    TqtnRlvRide& added = AddRide(std::move(ride));
    added.EndBuild();
    added.Recalculate();
  }
  // Any ride left out causes a copy to be kept. A file that failed to parse was already copied and
  // returned above, so this is not reached twice.
  if (!aCatalogueRides && !fUserRidesReport.LeftOut.empty()) KeepDamagedUserRides(aFileName, bytes);
}

void TqtnRlvDir::KeepDamagedUserRides(const fs::path& aFileName, std::span<const std::uint8_t> aBytes) {
  try {
    // The copy's path comes back from yrnKeepCopyFile. On success, any bytes still held from an
    // earlier failed copy are dropped.
    fUserRidesReport.DamagedCopy = yrn::yrnKeepCopyFile(fs::path(aFileName.string() + ".damaged"), aBytes);
    fUserRidesReport.CopyError.clear();
    fUncopiedUserRidesFile.clear();
    fUncopiedUserRides.clear();
  } catch (const std::exception& e) {
    fUserRidesReport.CopyError = e.what();
    // The bytes are stored only when none are held yet, so after two failures the bytes of the
    // first one remain, while the file name is that of the latest.
    if (fUncopiedUserRidesFile.empty()) fUncopiedUserRides.assign(aBytes.begin(), aBytes.end());
    fUncopiedUserRidesFile = aFileName;
  }
}

std::string TqtnUserRidesReport::Message(const fs::path& aFile) const {
  // Gives an empty text when nothing was damaged.
  if (!Damaged()) return {};
  const std::string file = "\"" + aFile.string() + "\"";
  std::string text;
  if (Unreadable) {
    text = "Your own rides could not be read: the file " + file + " is damaged (" + Reason +
           "), so none of them are listed.";
  } else {
    constexpr std::size_t cNamed = 10;
    const std::size_t count = LeftOut.size();
    text = count == 1 ? "One of your own rides could not be read from the file " + file + " and is not listed: "
                      : std::to_string(count) + " of your own rides could not be read from the file " + file +
                            " and are not listed: ";
    // At most ten rides are named. For example, thirteen left out names ten and adds " and 3
    // more"; exactly one left out uses the singular wording.
    for (std::size_t i = 0; i < std::min(count, cNamed); ++i)
      text += (i > 0 ? ", \"" : "\"") + yrn::yrnMessageExcerpt(LeftOut[i].Name) + "\" (" + LeftOut[i].Reason + ")";
    if (count > cNamed) text += " and " + std::to_string(count - cNamed) + " more";
    text += ".";
  }
  // The whole path was named above: the file's own name is enough now.
  const std::string name = "\"" + aFile.filename().string() + "\"";
  // Three endings, in order: a copy was made; copying failed; neither happened, as for a path that
  // is not a file or a file that failed to read.
  if (!DamagedCopy.empty()) {
    text += " The whole file was copied unchanged to \"" + DamagedCopy.string() +
            "\". To get back what is missing, mend the copy and put it in place of " + name +
            ", then start the program again. Until then, a save of your rides writes " + name +
            " without what is missing; the copy stays as it is.";
  } else if (!CopyError.empty()) {
    text += " It could not be copied aside (" + CopyError +
            "), so your rides are not saved over it: copy it somewhere safe yourself, then mend or remove it.";
  } else {
    text += " Mend or remove it, then start the program again.";
  }
  return text;
}

std::string TqtnRlvDir::TakeUserRidesMessage() {
  std::string text;
  // The report is told only once. The live-state message follows it after a blank line, and both
  // are cleared, so a second call gives an empty text.
  if (fUserRidesReportUntold) text = fUserRidesReport.Message(GetUserRidesFileName());
  if (!fLiveStateMessage.empty()) text += (text.empty() ? "" : "\n\n") + fLiveStateMessage;
  fUserRidesReportUntold = false;
  fLiveStateMessage.clear();
  return text;
}

std::string TqtnRlvDir::UserRidesText() const {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = document.append_child("RIDES_DATABASE");
  root.append_child("VER").text().set("1");
  pugi::xml_node list = root.append_child("RIDES_LIST");
  for (const auto& ride : fRides) {
    // Only rides the rider assembled are written; single-video and catalogue rides are skipped.
    // Per ride, only the name, the GPS flag and the parts are written.
    if (ride->SingleVideo() || ride->CatalogueRide()) continue;
    pugi::xml_node node = list.append_child("RIDE");
    node.append_attribute("RIDE_NAME") = ride->Name().c_str();
    node.append_attribute("RIDE_GPS_OFF") = ride->GpsOff() ? "true" : "false";
    pugi::xml_node parts = node.append_child("PARTS_LIST");
    const auto addPart = [&parts](const std::string& aName, float aStart, float aStop) {
      pugi::xml_node part = parts.append_child("PART");
      part.append_attribute("PART_NAME") = aName.c_str();
      // FloatText writes values that read back as the same float.
      part.append_attribute("PART_START") = FloatText(aStart).c_str();
      part.append_attribute("PART_STOP") = FloatText(aStop).c_str();
    };
    // A ride whose videos are not all at hand is written as it was read.
    if (ride->MissingPartCount() > 0 && !ride->StoredParts().empty()) {
      for (const TqtnRlvStoredPart& p : ride->StoredParts()) addPart(p.Name, p.Start, p.Stop);
    } else {
      for (std::int32_t i = 0; i < ride->PartCount(); ++i) {
        const TqtnRlvRidePart_1& p = ride->GetPart(i);
        addPart(p.Entry().Name(), p.Start(), p.Stop());
      }
    }
  }
  return SaveXml(document);
}

// The text is built from the rides held in memory at the time of the call.
void TqtnRlvDir::WriteUserRides(const fs::path& aFileName) { WriteUserRides(aFileName, UserRidesText()); }

void TqtnRlvDir::WriteUserRides(const fs::path& aFileName, const std::string& aText) {
  SaveText(aFileName, aText);
  // The flag is cleared only after SaveText returns, so if the save throws, the rides still count
  // as modified.
  fUserRidesModified = false;
}

// --- orphan clean-up -------------------------------------------------------------------

namespace {

// The upper-cased video names a catalogue file protects; nullopt when it
// protects nothing (unreadable, not whole, or naming no video).
std::optional<std::set<std::string>> ProtectedVideoNames(const fs::path& aCatalogue) {
  // Reading goes through DecodeText, so the buffer is parsed as UTF-8 with no further detection.
  std::error_code ec;
  if (!fs::is_regular_file(aCatalogue, ec)) return std::nullopt;
  std::string text;
  try {
    text = DecodeText(yrn::yrnReadWholeFile(aCatalogue));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  pugi::xml_document document;
  if (!document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) return std::nullopt;
  std::set<std::string> keep;
  for (const pugi::xml_node video : document.document_element().child("VIDEO_LIST").children("VIDEO")) {
    const std::string name = video.attribute("VIDEO_NAME").value();
    if (!name.empty()) keep.insert(qtnUpperText(name));
  }
  // Only named VIDEO elements under VIDEO_LIST decide whether the catalogue protects anything.
  // Names found by the pattern or the XPath query only add to a set that is already non-empty.
  if (keep.empty()) return std::nullopt;
  // Names are upper-cased so that they match file stems whatever their case.
  for (const std::string& name : RegexVideoNames(text)) keep.insert(qtnUpperText(name));
  for (const pugi::xpath_node& n : document.select_nodes("//*[@VIDEO_NAME]"))
    keep.insert(qtnUpperText(n.node().attribute("VIDEO_NAME").value()));
  return keep;
}

}  // namespace

void TqtnRlvDir::RescanLocalVideos() {
  // Every entry is copied and the copy's local videos are cleared. The old objects stay unchanged,
  // so rides still holding them see a consistent state until RenewEntries hands them the copies.
  if (fVideoFolder.empty()) return;  // no rides built yet
  // Entries a ride refers to never change: every entry gets a fresh copy,
  // and everything that held the old one takes the copy.
  std::map<const TqtnRlvDirEntry*, TqtnRlvDirEntryPtr> fresh;
  // Both maps hold the same copy, keyed by the old entry's address: as a const pointer for the
  // rides, and as a mutable pointer for the lists.
  std::map<const TqtnRlvDirEntry*, TqtnRlvDirEntryMutablePtr> freshMutable;
  for (const auto& e : fEntries) {
    auto copy = std::make_shared<TqtnRlvDirEntry>(*e);
    copy->ClearLocalVideos();
    fresh.emplace(e.get(), copy);
    freshMutable.emplace(e.get(), std::move(copy));
  }
  // The three lists are swapped before RebuildEntryTable and before the marking, so that both work
  // on the copies.
  for (auto* list : {&fEntries, &fEntriesBySku, &fLocalEntries})
    for (auto& e : *list) {
      const auto it = freshMutable.find(e.get());
      if (it != freshMutable.end()) e = it->second;
    }
  RebuildEntryTable();
  // The folder is listed once, and that listing is passed to every MarkLocalVideos call.
  const TqtnFolderListing listing(fVideoFolder);
  for (const std::string& file : listing.Names()) MarkLocalVideos(file, listing);
  for (auto& r : fRides) r->RenewEntries(fresh);
  // "Local media first" sorts on what is at hand now.
  ApplyFilter(fFilter);
}

std::vector<std::string> TqtnRlvDir::RemoveOrphanRouteFiles() {
  std::vector<std::string> deleted;
  if (fDataFolder.empty()) return deleted;
  // Every catalogue file present protects its videos: the maker's working
  // catalogue (read in preference) would otherwise delete the routes of a
  // delivered catalogue installed after it. A catalogue that is not whole
  // (a partial download) or names no video protects nothing, so nothing is
  // deleted.
  std::set<std::string> keep;
  bool any = false;
  // Catalogues that are present all add to one set. One catalogue that exists but yields no names
  // stops the whole clean-up before anything is deleted.
  for (const fs::path& catalogue : {GetLocalCatalogueFileName(), GetCatalogueFileName()}) {
    std::error_code ec;
    if (!fs::exists(catalogue, ec)) continue;
    const std::optional<std::set<std::string>> names = ProtectedVideoNames(catalogue);
    if (!names) return deleted;
    keep.insert(names->begin(), names->end());
    any = true;
  }
  // When neither catalogue exists, nothing is deleted and no list is written.
  if (!any) return deleted;

  const TqtnFolderListing listing(fDataFolder);
  for (const std::string& file : listing.Names()) {
    const fs::path path(file);
    if (qtnUpperText(path.extension().string()) != ".QTND") continue;
    // For example, with "ABC123" in the set, "abc123.qtnd" stays and "XYZ.QTND" goes. Only .QTND
    // files, in any case, are considered.
    if (keep.count(qtnUpperText(path.stem().string()))) continue;
    // The demo route comes with the program, not with a catalogue: a rides
    // update whose catalogue does not list it leaves it in place.
    if (TqtnSkuRec::IsDemoIndex(TqtnSkuRec::PrefixToIndex(file))) continue;
    std::error_code removeError;
    // A file that fails to be removed is passed over and is not listed.
    if (fs::remove(fDataFolder / file, removeError)) deleted.push_back(file);
  }
  std::string list;
  for (const std::string& name : deleted) list += name + "\r\n";
  // The list is rewritten on every pass that gets this far, even when it is empty, with CR LF
  // after each name.
  SaveText(fDataFolder / qtnRlvDeletedListName, list);
  return deleted;
}

// --- developer report ---------------------------------------------------------------------

void TqtnRlvDir::ExportReportCsv() { ExportReportCsv(qtnDefaultRlvFolder(fDataFolder)); }

void TqtnRlvDir::ExportReportCsv(const fs::path& aFolder) {
  std::string text = "SKU;Ride name;FileSize;FileName;Distance;Climb;ClimbDistance\r\n";
  for (const auto& ride : fRides) {
    // Only single-video rides with at least one part whose first country is "FR" are reported.
    if (!ride->SingleVideo() || ride->PartCount() == 0) continue;
    const yrn::TyrnCountryArray countries = ride->GetCountries();
    if (countries.empty() || countries.front()->Abr2Upper != "FR") continue;
    const std::string video = ride->GetPart(0).Entry().GetVideoFileName();
    std::error_code ec;
    const auto size = fs::file_size(video, ec);
    // The size is in units of 10^9 bytes; a size that cannot be read gives 0.0.
    const double gb = ec ? 0.0 : static_cast<double>(size) / 1e9;
    const TqtnRlvRouteAnalysisRec& a = ride->Analysis();
    // Lengths are divided by 1000 and labelled km, with climb in m. Each row ends with a ';'
    // before the CR LF.
    text += qtnCsvField(ride->SkuText()) + ";" + qtnCsvField(ride->FriendlyName()) + ";" +
            yrn::yrnFormatFloat(gb, 3, 1) + "GB;" + qtnCsvField(fs::path(video).filename().string()) + ";" +
            yrn::yrnFormatFloat(ride->Length() / 1000.0, 4, 1) + "km;" + yrn::yrnFormatFloat(a.Climb, 4, 0) + "m;" +
            yrn::yrnFormatFloat(a.ClimbingDistance / 1000.0, 4, 1) + "km;\r\n";
  }
  // Without an error_code this throws when the folder cannot be made, and then no report is
  // written.
  fs::create_directories(aFolder);
  SaveText(aFolder / "report.csv", text);
}

}  // namespace qtn

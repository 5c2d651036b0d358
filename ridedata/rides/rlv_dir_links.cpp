// The catalogue's download sources, its filter and the developer's shop
// listing.
#include <cmath>
#include <system_error>

#include <pugixml.hpp>

#include "ridedata/rides/csv_field.h"
#include "ridedata/rides/rlv_dir.h"
#include "support/io/safe_file.h"
#include "support/platform/clock.h"
#include "support/text/number_text.h"

namespace qtn {

namespace fs = std::filesystem;

// The entry table starts with qtnRlvEntryTableSize null slots, and the download source list exists
// from the start, so the source methods below can use it before any XML is read.
TqtnRlvDir::TqtnRlvDir(TqtnFolders* aFolders)
    : fFolders(aFolders),
      fEntryTable(qtnRlvEntryTableSize, nullptr),
      fDownloadSources(std::make_shared<TqtnRlvDownloadsList>()),
      fStreamingBase(DefaultStreamingBase()) {}

// fFilteredRides holds raw pointers to rides owned by fRides, so it is emptied first and never
// holds pointers to destroyed rides.
TqtnRlvDir::~TqtnRlvDir() {
  fFilteredRides.clear();
  fRides.clear();
}

void TqtnRlvDir::ReadDownloadSources(pugi::xml_document& aDocument) { fDownloadSources->ReadFromXml(aDocument); }

void TqtnRlvDir::ClearDownloadSources() { fDownloadSources->Clear(); }

// Each entry gets at most one source, the one found for its SKU. The list is cleared first, so
// running this again after new sources are read replaces the old source instead of adding a second
// one.
void TqtnRlvDir::AttachDownloadSources() {
  for (auto& e : fEntries) {
    e->fDownloadSources.clear();
    if (TqtnRlvDownloadSourceRef source = fDownloadSources->SourceOfSku(e->fSku))
      e->fDownloadSources.push_back(std::move(source));
  }
}

void TqtnRlvDir::ApplyFilter(const TqtnRlvRideFilterRec& aFilter) {
  fFilter = aFilter;
  std::vector<IqtnRlvFilterRide*> rides;
  rides.reserve(fRides.size());
  for (auto& r : fRides) rides.push_back(r.get());
  // The filter's time comes from the peer state when one is set, and from the system tick counter
  // otherwise.
  const std::int64_t now =
      fPeerState ? fPeerState->NowMs()
                 : static_cast<std::int64_t>(yrn::yrnSystemClock().ReadCounter(yrn::yrnModeTickCount));
  TqtnRlvFilterResult result = qtnApplyRideFilter(fFilter, rides, now);
  fCountries = std::move(result.Countries);
  fFilteredRides.clear();
  // The filter works on the interface type, and its results point back to rides held in fRides, so
  // the cast gives back those same ride objects.
  for (IqtnRlvFilterRide* r : result.Rides) fFilteredRides.push_back(static_cast<TqtnRlvRide*>(r));
}

namespace {

// Joins with '|' and no trailing separator: {"a","b"} gives "a|b", and an empty list gives an
// empty result.
std::string Join(const std::vector<std::string>& aItems) {
  std::string out;
  for (std::size_t i = 0; i < aItems.size(); ++i) {
    if (i) out += '|';
    out += aItems[i];
  }
  return out;
}

}  // namespace

// Writes one semicolon-separated, CRLF-ended row per stock ride under a 23-column header. Each
// ride's GPX file is exported beside the CSV, or into the current folder when the file name has no
// folder.
void TqtnRlvDir::ExportShopCsv(const fs::path& aFileName) {
  std::string text =
      "SKU;title;descriptionShort;description;categories;salePrice;price;downloadsFileNames;downloads;Country;"
      "TerrainType;Distance;ElevationGain;AscendDistance;AscendGrade;DifficultyName;DifficultyIndex;videoQuality;"
      "gpxFiles;customSortOrder;seoMetaTitle;seoMetaDescription;seoMetaKeywords\r\n";
  const fs::path folder = aFileName.parent_path();
  for (const auto& ride : fRides) {
    if (!ride->IsStockRide()) continue;
    ride->ExportGpx(folder.empty() ? fs::path(".") : folder);
    const std::int32_t parts = ride->PartCount();
    // The price is 9.95 per part. Rides of several parts are divided by 1.1111111111111 and
    // rounded to cents, so 2 parts give 19.9, which becomes 17.91.
    double price = parts * 9.95;
    if (parts > 1) price = std::round(price * 100.0 / 1.1111111111111) * 0.01;
    std::vector<std::string> names, sources, countries;
    for (std::int32_t i = 0; i < parts; ++i) {
      const TqtnRlvDirEntry& entry = ride->GetPart(i).Entry();
      // Only parts with a download source add a name and a source, so the two lists stay aligned
      // item for item.
      if (const TqtnRlvDirEntryDownloadSource* s = entry.FirstDownloadSource()) {
        names.push_back(entry.Name());
        sources.push_back(s->Source());
      }
    }
    for (const yrn::TyrnCountryRec* c : ride->GetCountries()) countries.push_back(c->Abr2);
    const TqtnRlvRouteAnalysisRec& a = ride->Analysis();
    static const char* terrains[] = {"Flat", "Hilly", "Climb"};
    const std::string terrain = a.Terrain < 3 ? terrains[a.Terrain] : "";
    const std::int32_t points = a.DifficultyPoints;
    // For example, 30 points is Medium and 81 is Very Hard.
    const std::string difficulty =
        points <= 10 ? "Easy" : (points <= 50 ? "Medium" : (points <= 80 ? "Hard" : "Very Hard"));
    std::string quality;
    const TqtnRlvDirEntry& first = ride->GetPart(0).Entry();
    if (first.HD()) quality = "1080";
    // An entry with both flags gives "1080|4K".
    if (first.K4()) quality += quality.empty() ? "4K" : "|4K";
    // The order must follow the header exactly. Free text goes through qtnCsvField, while fixed
    // and numeric values are written as they are. Length and climbing distance are in km with 3
    // decimals, and the grade is truncated to one decimal, so 4.37 gives 4.3.
    const std::vector<std::string> values = {
        qtnCsvField(ride->SkuText()),
        qtnCsvField(ride->FriendlyName()),
        qtnCsvField(ride->FriendlyName()),
        qtnCsvField(ride->Description()),
        parts == 1 ? "Videos" : "Grand Tours",
        "",
        yrn::yrnFloatToStrFixed(price, 2),
        qtnCsvField(Join(names)),
        qtnCsvField(Join(sources)),
        qtnCsvField(Join(countries)),
        terrain,
        yrn::yrnFloatToStrFixed(ride->Length() / 1000.0, 3),
        yrn::yrnIntToStr(static_cast<std::int64_t>(std::round(a.Climb))),
        yrn::yrnFloatToStrFixed(a.ClimbingDistance / 1000.0, 3),
        yrn::yrnFloatToStrFixed(std::trunc(a.MeanClimbingGrade * 10.0) / 10.0, 1),
        difficulty,
        yrn::yrnIntToStr(points),
        quality,
        "[sgpx gpx=\"/wp-content/uploads/gpx/" + ride->SkuText() + ".gpx\"]",
        "",
        qtnCsvField(ride->FriendlyName()),
        qtnCsvField(ride->Description()),
        "RLV, Training, Cycling, Videos"};
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) text += ';';
      text += values[i];
    }
    text += "\r\n";
  }
  yrn::yrnSafeReplaceFile(aFileName, std::span<const std::uint8_t>(
                                         reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace qtn

// Geo points of a ride and its GPX track.
#include <chrono>
#include <cmath>
#include <numbers>

#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/rlv_ride.h"
#include "support/io/folders.h"
#include "support/io/safe_file.h"
#include "support/math/numeric.h"
#include "support/text/number_text.h"
#include "support/text/units.h"

namespace qtn {

namespace {

// The maker's name and web address in the creator attribute.
constexpr const char* cGpxCreator = "Quorvane https://www.quorvane.com";
// Tolerance doublings before the thinning gives up (111 m x 2^60 is far
// beyond any distance of a track).
constexpr int cMaxDoublings = 60;

// The general format with at most aDigits significant digits ("12.5").
std::string General(double aValue, int aDigits) {
  const yrn::TyrnDecimalRec d = yrn::yrnFloatToDecimal(aValue, aDigits, 99);
  if (d.Digits.empty()) return "0";
  std::string text = d.Negative ? "-" : "";
  if (d.Exponent <= 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-d.Exponent), '0');
    text += d.Digits;
  } else if (static_cast<std::size_t>(d.Exponent) >= d.Digits.size()) {
    text += d.Digits;
    text.append(static_cast<std::size_t>(d.Exponent) - d.Digits.size(), '0');
  } else {
    text += d.Digits.substr(0, static_cast<std::size_t>(d.Exponent));
    text += '.';
    text += d.Digits.substr(static_cast<std::size_t>(d.Exponent));
  }
  return text;
}

// Text escaped for element content and attribute values.
std::string XmlEscape(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (const char c : aText) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters other than tab are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
          out += ' ';
        else
          out += c;
    }
  }
  return out;
}

yrn::TDateTime NowUtc() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return yrn::yrnUnixDateDelta + static_cast<double>(ms) / static_cast<double>(yrn::yrnMSecsPerDay);
}

}  // namespace

void TqtnRlvRideGeoPointArray::Simplify(double aToleranceMetres) {
  if (Count < 2) return;
  // All three axes in metres: a local equirectangular projection around the
  // first point (the radius of yrnGeoDistance), elevation as it is. In
  // degrees the elevation would decide alone which points stay.
  const std::size_t count = static_cast<std::size_t>(Count);
  const yrn::TPoinTyrnFloatPeucker3D& origin = Points[0];
  const double metresPerDegree = yrn::yrnEarthRadius * std::numbers::pi / 180.0;
  const double metresPerLonDegree = metresPerDegree * std::cos(origin.Y * std::numbers::pi / 180.0);
  yrn::TyrnFloatPeucker3DPointAr metres(count);
  for (std::size_t i = 0; i < count; ++i) {
    const yrn::TPoinTyrnFloatPeucker3D& p = Points[i];
    metres[i] = {(p.X - origin.X) * metresPerLonDegree, (p.Y - origin.Y) * metresPerDegree, p.Z};
  }
  yrn::TyrnFloatPeucker3DPointAr kept;
  const std::int32_t n = yrn::yrnDouglasPeucker3D(aToleranceMetres, metres, Count - 1, kept);
  // The kept points come in input order: find each one's original.
  yrn::TyrnFloatPeucker3DPointAr result;
  result.reserve(static_cast<std::size_t>(n));
  std::size_t at = 0;
  for (std::int32_t k = 0; k < n && at < count; ++k) {
    while (at < count && !(metres[at] == kept[static_cast<std::size_t>(k)])) ++at;
    if (at < count) result.push_back(Points[at++]);
  }
  Count = static_cast<std::int32_t>(result.size());
  Points = std::move(result);
}

std::string TqtnRlvRideGeoPointArray::WriteGpx(std::string_view aName, yrn::TDateTime aStartUtc) const {
  const std::string name = XmlEscape(aName);
  std::string out;
  out.reserve(256 + static_cast<std::size_t>(Count) * 120);
  const auto line = [&out](std::string_view aText) {
    out += aText;
    out += "\r\n";
  };
  line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  line("<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" "
       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ");
  line(std::string("xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
                   "http://www.topografix.com/GPX/1/1/gpx.xsd\" creator=\"") +
       XmlEscape(cGpxCreator) + "\" version=\"1.1\">");
  line("");
  line("<metadata>");
  line("<name>" + name + "</name>");
  line("</metadata>");
  line("<trk>");
  line("<name>" + name + "</name>");
  line("<trkseg>");
  for (std::int32_t i = 0; i < Count; ++i) {
    const yrn::TPoinTyrnFloatPeucker3D& p = Points[static_cast<std::size_t>(i)];
    line("<trkpt lat=\"" + General(p.Y, 11) + "\" lon=\"" + General(p.X, 11) + "\">");
    line("<ele>" + General(p.Z, 8) + "</ele>");
    line("<time>" + yrn::yrnDateTimeToIso8601(aStartUtc + i * 10.0 / 86400.0) + "</time>");
    line("</trkpt>");
  }
  line("</trkseg>");
  line("</trk>");
  line("</gpx>");
  return out;
}

void TqtnRlvRideGeoPointArray::SaveGpx(const std::filesystem::path& aFileName, std::string_view aName) const {
  SaveGpx(aFileName, aName, NowUtc());
}

void TqtnRlvRideGeoPointArray::SaveGpx(const std::filesystem::path& aFileName, std::string_view aName,
                                       yrn::TDateTime aStartUtc) const {
  const std::string text = WriteGpx(aName, aStartUtc);
  yrn::yrnSafeReplaceFile(aFileName, std::span<const std::uint8_t>(
                                         reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TqtnRlvRideGeoPointArray TqtnRlvRide::GetGeoPoints() const {
  TqtnRlvRideGeoPointArray result;
  if (IsUserRide() && PartCount() >= 2) return result;
  for (const auto& part : fParts) {
    for (const TqtnRlvRecord& r : part->RouteData().Records())
      result.Points.push_back({static_cast<double>(r.Longitude), static_cast<double>(r.Latitude),
                               static_cast<double>(r.Elevation)});
  }
  result.Count = static_cast<std::int32_t>(result.Points.size());
  return result;
}

TqtnRlvRideGeoPointArray TqtnRlvRide::GetSimplifiedGeoPoints(std::int32_t aMaxCount) const {
  // The first and last point always stay: fewer than two cannot be had.
  const std::int32_t maxCount = std::max(aMaxCount, 2);
  const TqtnRlvRideGeoPointArray all = GetGeoPoints();
  double tolerance = qtnGeoFirstTolerance;
  TqtnRlvRideGeoPointArray result;
  for (int i = 0; i <= cMaxDoublings; ++i) {
    result = all;
    result.Simplify(tolerance);
    if (result.Count <= maxCount) break;
    tolerance *= 2;
  }
  return result;
}

std::filesystem::path TqtnRlvRide::ExportGpx(const std::filesystem::path& aFolder) const {
  if (IsUserRide() && PartCount() >= 2) return {};
  const std::filesystem::path file = yrn::yrnJoinPathComponent(aFolder, fSkuText + ".gpx", "TqtnRlvRide.ExportGpx");
  // A point per 250 m, counted within what an Int32 holds (a damaged range
  // can make the length anything).
  const double count = std::trunc(static_cast<double>(fLength) / 250.0);
  const std::int32_t maxCount =
      !(count > 0) ? 0 : (count < static_cast<double>(INT32_MAX) ? static_cast<std::int32_t>(count) : INT32_MAX);
  const TqtnRlvRideGeoPointArray points = GetSimplifiedGeoPoints(maxCount);
  std::filesystem::create_directories(aFolder);
  points.SaveGpx(file, fName);
  return file;
}

}  // namespace qtn

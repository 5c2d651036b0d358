// The route importers: GPX tracks and whitespace-separated column text.
#include <pugixml.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ridedata/routes/rlv_data.h"
#include "support/math/numeric.h"
#include "support/text/message_excerpt.h"
#include "support/text/number_text.h"
#include "support/text/scanner.h"

namespace qtn {

namespace {

// The name of an element without its namespace prefix ("gpx:trk" -> "trk").
std::string_view LocalName(const pugi::xml_node& aNode) {
  // Only the text after the first colon is compared, so "trk" and "gpx:trk" both match "trk"; a
  // name without a colon is returned whole.
  std::string_view name = aNode.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Text, comment and other non-element nodes are skipped. When no child matches, the result is a
// null node: callers test it as a bool, or read its child_value, which pugixml gives as empty
// text.
pugi::xml_node FirstChild(const pugi::xml_node& aParent, std::string_view aLocalName) {
  for (pugi::xml_node child : aParent.children())
    if (child.type() == pugi::node_element && LocalName(child) == aLocalName) return child;
  return {};
}

// How the rider knows the file in an error text: its name.
std::string ShownName(const std::filesystem::path& aFileName) {
  // A path with no file-name part, such as one ending in a separator, is shown whole instead of as
  // an empty name.
  const std::string name = aFileName.filename().string();
  return name.empty() ? aFileName.string() : name;
}

// Import errors are for the rider: the file's name, then what is wrong and
// where, in plain words.
[[noreturn]] void GpxError(const std::filesystem::path& aFileName, const std::string& aReason) {
  throw std::runtime_error(ShownName(aFileName) + ": " + aReason);
}

// "point 27", or "point 27 of track 2" when the track read is not the
// file's first.
std::string PointText(std::int32_t aPoint, std::int32_t aTrack) {
  // Track 1 is never named, so in a file whose first track is read, point 27 is shown as "point
  // 27".
  std::string text = "point " + std::to_string(aPoint);
  if (aTrack > 1) text += " of track " + std::to_string(aTrack);
  return text;
}

// Counts trkpt elements across all trkseg children. LoadFromGpx uses it to skip tracks without
// points and to report how large each left-out track is.
std::int32_t CountPoints(const pugi::xml_node& aTrack) {
  std::int32_t count = 0;
  for (pugi::xml_node seg : aTrack.children()) {
    if (seg.type() != pugi::node_element || LocalName(seg) != "trkseg") continue;
    for (pugi::xml_node pt : seg.children())
      if (pt.type() == pugi::node_element && LocalName(pt) == "trkpt") ++count;
  }
  return count;
}

// Bytes at or below space, which are ASCII controls and space, are trimmed at both ends. A track
// without <name> gives an empty string.
std::string TrackName(const pugi::xml_node& aTrack) {
  std::string_view name = FirstChild(aTrack, "name").child_value();
  while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ') name.remove_prefix(1);
  while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.remove_suffix(1);
  return std::string(name);
}

// The whole file, read only when it is a regular file: a folder, a device
// or a pipe gives a plain error before any parsing.
std::string ReadGpxFile(const std::filesystem::path& aFileName) {
  // O_NONBLOCK keeps open from waiting on a FIFO that has no writer, so that the special-file
  // check below can report it. O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(aFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // errno is saved first because building the message strings could overwrite it.
    const int code = errno;
    if (code == ENOENT) GpxError(aFileName, "the file does not exist");
    GpxError(aFileName, std::string("the file cannot be read (") + std::strerror(code) + ")");
  }
  // The destructor closes the descriptor on every way out, including each GpxError throw below.
  struct TClose {
    int fd;
    ~TClose() { ::close(fd); }
  } closer{fd};
  // fstat runs on the open descriptor, so the file that is checked is the same one that is read.
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    GpxError(aFileName, std::string("the file cannot be read (") + std::strerror(errno) + ")");
  if (S_ISDIR(st.st_mode)) GpxError(aFileName, "this is a folder, not a GPX file");
  if (!S_ISREG(st.st_mode)) GpxError(aFileName, "this is a device or another special file, not a GPX file");
  std::string text;
  // st_size only sizes the reservation. The loop reads until read returns 0, so a file whose size
  // changes meanwhile is still read to its end.
  text.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) GpxError(aFileName, std::string("the file cannot be read (") + std::strerror(errno) + ")");
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

// Only ASCII A to Z is lowered. It fits pugixml's description after "…: " in the message.
std::string LowerFirst(std::string aText) {
  if (!aText.empty() && aText[0] >= 'A' && aText[0] <= 'Z') aText[0] = static_cast<char>(aText[0] - 'A' + 'a');
  return aText;
}

// Reads exactly aCount decimal digits starting at aPos. On failure aPos and aValue are left
// untouched. Example: "2021-06" with aPos 0 and aCount 4 gives 2021 and leaves aPos at 4.
bool ReadDigits(std::string_view aText, std::size_t& aPos, std::size_t aCount, int& aValue) {
  if (aPos + aCount > aText.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < aCount; ++i) {
    const char c = aText[aPos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  aPos += aCount;
  aValue = v;
  return true;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t aYear, unsigned aMonth, unsigned aDay) {
  // January and February count as months of the year before, so each computed year starts on 1
  // March and the leap day falls at its end. 146097 is the number of days in 400 Gregorian years.
  aYear -= aMonth <= 2;
  const std::int64_t era = (aYear >= 0 ? aYear : aYear - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(aYear - era * 400);
  const unsigned doy = (153 * (aMonth > 2 ? aMonth - 3 : aMonth + 9) + 2) / 5 + aDay - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Seconds from 1899-12-30 (the date-time epoch) of an XML date-time such as
// "2021-06-01T10:00:00Z", "2021-06-01T10:00:00.250+02:00"; UTC without a
// zone. Nothing when the text is not such a date-time.
std::optional<double> ParseXmlDateTime(std::string_view aText) {
  while (!aText.empty() && static_cast<unsigned char>(aText.front()) <= ' ') aText.remove_prefix(1);
  while (!aText.empty() && static_cast<unsigned char>(aText.back()) <= ' ') aText.remove_suffix(1);
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // A character is consumed only when it matches, so alternatives can be tried one after another.
  const auto expect = [&](char c) {
    if (pos < aText.size() && aText[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  };
  if (!ReadDigits(aText, pos, 4, year) || !expect('-') || !ReadDigits(aText, pos, 2, month) ||
      !expect('-') || !ReadDigits(aText, pos, 2, day))
    return std::nullopt;
  // The month is checked against 1..12 and the day against 1..31.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  double fraction = 0.0;
  // The time part is optional; a date on its own gives midnight.
  if (expect('T') || expect(' ')) {
    if (!ReadDigits(aText, pos, 2, hour) || !expect(':') || !ReadDigits(aText, pos, 2, minute) ||
        !expect(':') || !ReadDigits(aText, pos, 2, second))
      return std::nullopt;
    // Hour 24 and second 60 are accepted and simply add up as seconds, so 24:00:00 gives the next
    // day's midnight.
    if (hour > 24 || minute > 59 || second > 60) return std::nullopt;
    if (expect('.') || expect(',')) {
      // Each fraction digit is worth a tenth of the one before, so ".250" adds 0.25 s. A point or
      // comma with no digits after it is rejected.
      double scale = 0.1;
      const std::size_t start = pos;
      while (pos < aText.size() && aText[pos] >= '0' && aText[pos] <= '9') {
        fraction += (aText[pos] - '0') * scale;
        scale *= 0.1;
        ++pos;
      }
      if (pos == start) return std::nullopt;
    }
  }
  int zoneSeconds = 0;
  // Z means UTC, so the zone offset stays 0.
  if (expect('Z') || expect('z')) {
  } else if (pos < aText.size() && (aText[pos] == '+' || aText[pos] == '-')) {
    const int sign = aText[pos] == '-' ? -1 : 1;
    ++pos;
    int zh = 0, zm = 0;
    if (!ReadDigits(aText, pos, 2, zh)) return std::nullopt;
    expect(':');
    // The minutes are optional: "+02", "+0200" and "+02:00" all give 7200 s.
    if (pos < aText.size() && !ReadDigits(aText, pos, 2, zm)) return std::nullopt;
    zoneSeconds = sign * (zh * 3600 + zm * 60);
  }
  if (pos != aText.size()) return std::nullopt;
  // 1899-12-30 lies 25569 days before 1970-01-01.
  const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month),
                                          static_cast<unsigned>(day)) + 25569;
  // The offset is subtracted to reach UTC: "10:00:00+02:00" counts as 08:00:00.
  return static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + second + fraction -
         zoneSeconds;
}

}  // namespace

// The flag is set before parsing. Clear keeps flags, so the flag is still set after a failed
// import.
TqtnGpxImport TqtnRlvData::LoadFromGpx(const std::filesystem::path& aFileName) {
  Clear();
  fFlags |= qtnRlvFlagFromGpx;
  TqtnGpxImport result;
  try {
    const std::string text = ReadGpxFile(aFileName);
    if (text.empty()) GpxError(aFileName, "the file is empty; not a GPX file");
    pugi::xml_document doc;
    // Default parsing: no DTD is read and no entity but the five predefined
    // ones and character references is expanded; white-space-only text is
    // dropped.
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default);
    // pugixml gives the failing byte as an offset from 0. An error at or after the last byte is
    // reported as a cut-off file. Example: in a 100-byte file, offset 99 reads "byte 100" and
    // gives the cut-off message.
    if (!parsed) {
      const std::string where = "XML error at byte " + std::to_string(parsed.offset + 1) + ": " +
                                LowerFirst(parsed.description());
      if (static_cast<std::size_t>(parsed.offset) + 1 >= text.size())
        GpxError(aFileName, "the file ends early; it may have been cut off (" + where + ")");
      GpxError(aFileName, "not a GPX file (" + where + ")");
    }
    const pugi::xml_node root = doc.document_element();
    if (LocalName(root) != "gpx")
      GpxError(aFileName, "not a GPX file (its root element is <" + yrn::yrnMessageExcerpt(root.name()) + ">)");

    // The first track with points is read; later tracks with points are
    // reported as left out.
    pugi::xml_node trk;
    std::int32_t trackNumber = 0;
    bool anyTrack = false;
    // trackNumber counts every trk, including tracks without points, so the numbers shown match
    // the track's order in the file.
    for (pugi::xml_node node : root.children()) {
      if (node.type() != pugi::node_element || LocalName(node) != "trk") continue;
      anyTrack = true;
      ++trackNumber;
      const std::int32_t points = CountPoints(node);
      if (points == 0) continue;
      if (!trk) {
        trk = node;
        result.Track = trackNumber;
        result.TrackName = TrackName(node);
      } else {
        result.LeftOut.push_back({trackNumber, TrackName(node), points});
      }
    }
    if (!anyTrack) {
      if (FirstChild(root, "rte"))
        GpxError(aFileName,
                 "this file holds a planned route (<rte>) but no recorded track (<trk>); only tracks "
                 "with times and elevations can be imported");
      GpxError(aFileName,
               "this file holds no recorded track (<trk>); only tracks with times and elevations can be "
               "imported");
    }
    // Tracks exist here, but none of them holds a point.
    if (!trk) GpxError(aFileName, "the track (<trk>) holds no points (<trkpt>)");
    const std::int32_t track = result.Track;
    const std::string what = "; every point needs a time and an elevation";

    // j numbers points across all segments, so the segments are joined into one line and the
    // distance carries on across segment breaks.
    std::int32_t j = 0;
    double startTime = 0.0;
    TqtnRlvRecord previous;
    double previousLatitude = 0.0, previousLongitude = 0.0;
    for (pugi::xml_node seg : trk.children()) {
      if (seg.type() != pugi::node_element || LocalName(seg) != "trkseg") continue;
      for (pugi::xml_node pt : seg.children()) {
        if (pt.type() != pugi::node_element || LocalName(pt) != "trkpt") continue;
        const std::string point = PointText(j + 1, track);
        const auto number = [&](std::string_view aText, const char* aWhat) {
          double value = 0.0;
          if (!yrn::yrnTryStrToFloat(aText, value) || !std::isfinite(value))
            GpxError(aFileName, point + " has an invalid " + aWhat + " \"" + yrn::yrnMessageExcerpt(aText) + "\"");
          return value;
        };
        const pugi::xml_attribute lat = pt.attribute("lat");
        const pugi::xml_attribute lon = pt.attribute("lon");
        if (!lat) GpxError(aFileName, point + " has no latitude (lat)");
        if (!lon) GpxError(aFileName, point + " has no longitude (lon)");
        const double latitude = number(lat.value(), "latitude (lat)");
        const double longitude = number(lon.value(), "longitude (lon)");
        const pugi::xml_node time = FirstChild(pt, "time");
        if (!time) GpxError(aFileName, point + " has no time (<time>)" + what);
        // A <time> whose text is not a date-time counts as 0 seconds and does not raise.
        const double seconds = ParseXmlDateTime(time.child_value()).value_or(0.0);
        const pugi::xml_node ele = FirstChild(pt, "ele");
        if (!ele) GpxError(aFileName, point + " has no elevation (<ele>)" + what);
        const double elevation = number(ele.child_value(), "elevation (<ele>)");

        TqtnRlvRecord p;
        p.Latitude = static_cast<float>(latitude);
        p.Longitude = static_cast<float>(longitude);
        p.Elevation = static_cast<float>(elevation);
        if (j == 0) {
          // The first point keeps the record's initial time and distance. Later times are whole
          // seconds away from it: fabs counts earlier times forward, and trunc drops fractions, so
          // a point at .750 s after the start gets 0.
          startTime = seconds;
        } else {
          p.VideoTime = static_cast<float>(std::trunc(std::fabs(seconds - startTime)));
          // From the numbers as read: a float latitude is only good to
          // about half a metre.
          p.Distance = previous.Distance + static_cast<float>(yrn::yrnGeoDistance(
                                               previousLatitude, previousLongitude, latitude, longitude));
        }
        AddRecord(p);
        previous = p;
        previousLatitude = latitude;
        previousLongitude = longitude;
        ++j;
      }
    }
    // The chosen track has at least one point, so failing here means exactly one.
    if (Count() < 2) GpxError(aFileName, "the track holds only 1 point; a route needs at least 2");

    // Each grade is in per cent toward the next point: a rise of 2 m over 50 m gives 4. Points
    // less than 1 cm apart take the previous grade, or 0 at the first point.
    for (std::int32_t k = 0; k + 1 < Count(); ++k) {
      TqtnRlvRecord& p = fPoints[static_cast<std::size_t>(k)];
      const TqtnRlvRecord& q = fPoints[static_cast<std::size_t>(k) + 1];
      const float d = q.Distance - p.Distance;
      if (d < 0.01f) {
        p.Grade = k == 0 ? 0.0f : fPoints[static_cast<std::size_t>(k) - 1].Grade;
      } else {
        p.Grade = (q.Elevation - p.Elevation) * 100.0f / d;
      }
    }
    // The last point has no next point, so it copies the grade before it.
    fPoints[static_cast<std::size_t>(Count()) - 1].Grade =
        fPoints[static_cast<std::size_t>(Count()) - 2].Grade;
  } catch (...) {
    Clear();
    throw;
  }
  return result;
}

// A column index outside 0..aColumnCount-1 reads as 0 through column().
void TqtnRlvData::ParseFromTosk(const std::filesystem::path& aFileName, std::int32_t aColumnCount,
                                std::int32_t aTimeCol, std::int32_t aLatCol, std::int32_t aLonCol,
                                std::int32_t aElevationCol, std::int32_t aHeadingCol,
                                std::int32_t aGradeCol, std::int32_t aSpeedCol,
                                bool aSkipFirstLine) {
  Clear();
  try {
    yrn::TyrnScanner scanner;
    scanner.LoadFromFile(aFileName);
    const yrn::TyrnCharSet numberChars = yrn::yrnCharSetOf(u"0123456789+-eE.,");
    // The count is taken as at least 0, so a negative aColumnCount gives an empty row and then
    // fails at the first number.
    std::vector<double> values(static_cast<std::size_t>(std::max(aColumnCount, 0)));
    const auto column = [&](std::int32_t aCol) {
      return aCol >= 0 && aCol < aColumnCount ? values[static_cast<std::size_t>(aCol)] : 0.0;
    };
    std::int32_t line = 1;
    double previousSpeed = 0.0;
    // Lines are counted from the first line read, so with aSkipFirstLine the header line is not
    // counted. Columns are counted from 1.
    const auto fail = [&](std::int32_t aCol) {
      throw std::runtime_error("TqtnRlv.ParseFromTosk: Line: " + std::to_string(line) +
                               ", Col: " + std::to_string(aCol));
    };
    if (aSkipFirstLine) scanner.SkipToNextLine();
    while (!scanner.IsEndOfText()) {
      // Each row starts from zeros.
      std::fill(values.begin(), values.end(), 0.0);
      std::int32_t read = 0;
      while (!scanner.IsEndOfLine()) {
        scanner.SkipBlanks();
        std::u16string run = scanner.ReadChars(numberChars);
        // Each "--" is cut to "-" until none remains: "---5" becomes "-5".
        for (std::size_t at; (at = run.find(u"--")) != std::u16string::npos;) run.erase(at, 1);
        // Only characters of numberChars are in the run: a plain byte copy.
        std::string text(run.begin(), run.end());
        double value = 0.0;
        bool ok = yrn::yrnTryStrToFloat(text, value);
        // A run that does not parse and holds no point has its commas turned into points: "3,5" is
        // read as 3.5.
        if (!ok && text.find('.') == std::string::npos) {
          // Second format: decimal comma.
          for (char& c : text)
            if (c == ',') c = '.';
          ok = yrn::yrnTryStrToFloat(text, value);
        }
        // An empty run fails, which happens when the next character is not in numberChars. So does
        // a row with more than aColumnCount numbers.
        if (!ok || text.empty() || read >= aColumnCount) fail(read + 1);
        values[static_cast<std::size_t>(read++)] = value;
      }
      scanner.SkipEndOfLine();
      // A row with fewer numbers fails at the first column that is missing.
      if (read < aColumnCount) fail(read + 1);
      ++line;

      TqtnRlvRecord p;
      p.VideoTime = static_cast<float>(column(aTimeCol));
      p.Latitude = static_cast<float>(column(aLatCol));
      p.Longitude = static_cast<float>(column(aLonCol));
      p.Elevation = static_cast<float>(column(aElevationCol));
      p.Heading = static_cast<float>(column(aHeadingCol));
      p.Grade = static_cast<float>(column(aGradeCol));
      // The distance grows by the previous row's speed times the elapsed time: a speed of 36 and a
      // next row 2 s later add 36 / 3.6 * 2 = 20.
      if (Count() > 0) {
        const TqtnRlvRecord& prev = fPoints[static_cast<std::size_t>(Count()) - 1];
        p.Distance = static_cast<float>(prev.Distance + previousSpeed * (p.VideoTime - prev.VideoTime));
      }
      // The speed is scaled by 1/3.6 and is used for the stretch up to the next row.
      previousSpeed = column(aSpeedCol) * 0.2777777777777778;
      AddRecord(p);
    }
  } catch (...) {
    Clear();
    throw;
  }
}

// The layout is 10 columns: time 0, latitude 3, longitude 4, elevation 5, speed 6 and grade 9. It
// has no heading column, and its first line is skipped.
void TqtnRlvData::LoadFromColumnText(const std::filesystem::path& aFileName) {
  ParseFromTosk(aFileName, 10, 0, 3, 4, 5, -1, 9, 6, true);
}

// The track that was read is passed with 0 points so that its count is left out: "only track 1
// ("Morning") was read".
std::string qtnGpxLeftOutText(const std::filesystem::path& aFileName, const TqtnGpxImport& aImport) {
  if (aImport.LeftOut.empty()) return {};
  const auto track = [](std::int32_t aNumber, const std::string& aName, std::int32_t aPoints) {
    std::string text = "track " + std::to_string(aNumber);
    // Parentheses appear only when there is a name or a point count, so a nameless track that was
    // read shows just "track 1".
    if (!aName.empty() || aPoints > 0) {
      text += " (";
      if (!aName.empty()) text += "\"" + yrn::yrnMessageExcerpt(aName) + "\"";
      if (!aName.empty() && aPoints > 0) text += ", ";
      if (aPoints > 0) text += std::to_string(aPoints) + (aPoints == 1 ? " point" : " points");
      text += ")";
    }
    return text;
  };
  std::string text = ShownName(aFileName) + ": only " + track(aImport.Track, aImport.TrackName, 0) +
                     " was read; left out: ";
  for (std::size_t i = 0; i < aImport.LeftOut.size(); ++i) {
    const TqtnGpxLeftOutTrack& t = aImport.LeftOut[i];
    if (i > 0) text += ", ";
    text += track(t.Number, t.Name, t.Points);
  }
  return text;
}

}  // namespace qtn

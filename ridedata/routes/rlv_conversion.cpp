// Batch conversions into route files: the start-up job over column-text
// sources and the developer's GPX batch.
#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>

#include "ridedata/routes/rlv_data.h"
#include "support/text/ascii_text.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

// Compares in lower case, so ".QTNT" matches; aExtension must be given in lower case with its dot.
bool HasExtension(const fs::path& aFile, std::string_view aExtension) {
  return yrn::yrnAsciiLower(aFile.extension().string()) == aExtension;
}

// Sub-folders first (depth first), then the ".qtnt" files of the folder.
// Symbolic links are not followed, so a link back up cannot loop.
void ConvertFolder(const fs::path& aFolder, std::vector<TqtnRouteConversionFailure>& aFailures) {
  std::vector<fs::path> folders;
  std::vector<fs::path> files;
  std::error_code ec;
  // A listing error stops the loop; an entry whose type cannot be read fails every check and is
  // skipped.
  for (fs::directory_iterator it(aFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code typeEc;
    if (entry.is_symlink(typeEc)) continue;
    if (entry.is_directory(typeEc)) {
      folders.push_back(entry.path());
    } else if (entry.is_regular_file(typeEc) && HasExtension(entry.path(), ".qtnt")) {
      files.push_back(entry.path());
    }
  }
  // A listing error drops the whole folder, sub-folders and files already collected included, with
  // a single failure entry.
  if (ec) {
    aFailures.push_back({aFolder, "cannot list folder: " + ec.message()});
    return;
  }
  for (const fs::path& folder : folders) ConvertFolder(folder, aFailures);
  for (const fs::path& file : files) {
    // The route file goes beside its source with the extension swapped, hills.qtnt becoming
    // hills.qtnd, replacing any earlier one.
    fs::path target = file;
    target.replace_extension(".qtnd");
    try {
      // A failing file is recorded and the batch goes on with the next.
      qtnConvertRouteText(file, target);
    } catch (const std::exception& e) {
      aFailures.push_back({file, e.what()});
    }
  }
}

}  // namespace

void qtnConvertRouteText(const fs::path& aTextFile, const fs::path& aRouteFile) {
  TqtnRlvData data;
  data.LoadFromColumnText(aTextFile);
  data.SaveToFile(aRouteFile);
  TqtnRlvData check;
  // Reading the written file back throws if it cannot be loaded, so a route that saves but does
  // not load counts as a failure.
  check.LoadFromFileFixed(aRouteFile, {}, {});
}

std::vector<TqtnRouteConversionFailure> qtnRunRouteConversionJob(const fs::path& aJobList) {
  std::vector<TqtnRouteConversionFailure> failures;
  std::error_code ec;
  // A missing job list, or one whose type cannot be read, means nothing to do: an empty result
  // rather than a failure.
  if (!fs::is_regular_file(aJobList, ec)) return failures;
  std::ifstream in(aJobList, std::ios::binary);
  if (!in) {
    failures.push_back({aJobList, "cannot read the job list"});
    return failures;
  }
  std::string line;
  bool first = true;
  // Each line names a folder; a leading three-byte marker on the first line and trailing CR,
  // spaces and tabs are stripped, while leading blanks stay.
  while (std::getline(in, line)) {
    if (first && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    first = false;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    if (line.empty()) continue;
    const fs::path folder(line);
    // Lines naming no existing folder are skipped without a failure.
    if (!fs::is_directory(folder, ec)) continue;
    ConvertFolder(folder, failures);
  }
  return failures;
}

fs::path TqtnRlvData::WebStoreFolder(const fs::path& aBase) { return aBase / "WEBSTORE"; }

fs::path TqtnRlvData::ConvertWebStoreGpx(const fs::path& aBase, const fs::path& aVideoDefFolder,
                                         std::vector<TqtnRouteConversionFailure>* aFailures,
                                         std::vector<TqtnGpxConversionLeftOut>* aLeftOut) {
  // The WEBSTORE folder is created and returned, though this method writes nothing into it.
  const fs::path result = WebStoreFolder(aBase);
  fs::create_directories(result);
  const fs::path gpxFolder = aBase / "GPX";
  const fs::path routeFolder = aBase / "QTND";
  std::error_code ec;
  // A missing GPX folder throws, after WEBSTORE has already been created.
  if (!fs::is_directory(gpxFolder, ec))
    throw std::runtime_error("Dir not found: " + gpxFolder.string());
  fs::create_directories(routeFolder);
  std::vector<fs::path> files;
  // This iterator takes no error code, so a listing error throws out of the method.
  for (const fs::directory_entry& entry : fs::directory_iterator(gpxFolder)) {
    std::error_code typeEc;
    if (entry.is_regular_file(typeEc) && HasExtension(entry.path(), ".gpx"))
      files.push_back(entry.path());
  }
  fs::create_directories(aVideoDefFolder);
  for (const fs::path& file : files) {
    try {
      TqtnRlvData data;
      TqtnGpxImport import = data.LoadFromGpx(file);
      const fs::path name = file.stem().string() + ".qtnd";
      // Each route is saved twice under the same name, into QTND and into the video definition
      // folder.
      data.SaveToFile(routeFolder / name);
      data.SaveToFile(aVideoDefFolder / name);
      // Only imports that left something out are reported.
      if (aLeftOut && !import.LeftOut.empty()) aLeftOut->push_back({file, std::move(import)});
    } catch (const std::exception& e) {
      // Without a failure list the first failing file ends the batch with its exception; files
      // before it are already written.
      if (!aFailures) throw;
      aFailures->push_back({file, e.what()});
    }
  }
  return result;
}

}  // namespace qtn

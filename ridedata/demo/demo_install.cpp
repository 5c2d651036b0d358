#include "ridedata/demo/demo_install.h"

#include <pugixml.hpp>

#include <cmath>
#include <sstream>
#include <vector>

#include "ridedata/demo/demo_route.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/routes/rlv_data.h"
#include "ridedata/routes/rlv_data_eq.h"
#include "ridedata/routes/route_analysis.h"
#include "support/io/folders.h"
#include "support/io/safe_file.h"
#include "support/text/ascii_text.h"
#include "support/text/display_texts.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

bool HoldsRouteFile(const fs::path& aFolder) {
  for (const fs::directory_entry& lEntry : fs::directory_iterator(aFolder)) {
    if (yrn::yrnAsciiLower(lEntry.path().extension().string()) == ".qtnd") return true;
  }
  return false;
}

std::string Whole(double aValue) { return std::to_string(static_cast<long long>(std::lround(aValue))); }

// A figure of the ride list ("  1.38km", "31m") in running text: without
// its padding, a space before the unit ("1.38 km", "31 m").
std::string InText(const std::string& aFigure) {
  std::string lText(yrn::yrnTrimBlanks(aFigure));
  std::size_t lUnit = lText.size();
  while (lUnit > 0 && yrn::yrnAsciiLowerChar(lText[lUnit - 1]) >= 'a' && yrn::yrnAsciiLowerChar(lText[lUnit - 1]) <= 'z')
    --lUnit;
  if (lUnit > 0 && lUnit < lText.size()) lText.insert(lUnit, " ");
  return lText;
}

}  // namespace

TqtnDemoFigures qtnDemoFigures(const TqtnRlvData& aRoute) {
  // As the catalogue reads a route file: the points made equidistant, the
  // whole route one part, analysed from its start.
  TqtnRlvDataEq lRoute;
  lRoute.Build(aRoute);
  TqtnRlvRouteAnalysisRec lAnalysis;
  qtnAnalyzeRoute(lAnalysis, 0, lRoute.Length(), [&lRoute](float aDistance) { return lRoute.GetRecordAt(aDistance); });
  return {InText(qtnDistanceToText(lRoute.Length(), false)), InText(qtnElevationToText(lAnalysis.Climb, false))};
}

std::string qtnDemoCatalogueEntryXml(const TqtnRlvData& aRoute) {
  const TqtnDemoFigures lFigures = qtnDemoFigures(aRoute);
  std::ostringstream lXml;
  lXml << "<VIDEO VIDEO_NAME=\"" << qtnDemoEntryName << "\">\n"
       << "  <FRIENDLY_NAME>Demo loop</FRIENDLY_NAME>\n"
       << "  <DESCRIPTION>Comes with the program: a loop of " << lFigures.Length << " with a climb of "
       << lFigures.Climb << " and its descent.</DESCRIPTION>\n"
       << "  <STATUS>active</STATUS>\n"
       << "  <HAS_QUALITY HD=\"1\" K4=\"0\"/>\n"
       << "  <SEG_LIST>\n    <SEG_GRP>\n      <SEG NAME=\"" << TqtnDemoRoute::cSegmentName
       << "\" POWER_LEVEL=\"3\" START=\"" << Whole(TqtnDemoRoute::cSegmentStart) << "\" STOP=\""
       << Whole(TqtnDemoRoute::cSegmentStop) << "\"/>\n    </SEG_GRP>\n  </SEG_LIST>\n"
       << "</VIDEO>\n";
  return lXml.str();
}

namespace {

// Lists the demo in aVideoDefFolder's catalogue file (the one the catalogue
// reads, made when missing), unless it is listed there already. False, with
// nothing written, when that file does not read.
bool ListDemo(const fs::path& aVideoDefFolder, const TqtnRlvData& aRoute, fs::path& aCatalogueFile) {
  const fs::path lLocal = aVideoDefFolder / qtnRlvLocalCatalogueName;
  std::error_code lError;
  aCatalogueFile = fs::exists(lLocal, lError) ? lLocal : aVideoDefFolder / qtnRlvCatalogueName;
  pugi::xml_document lDocument;
  if (fs::exists(aCatalogueFile, lError)) {
    const std::vector<std::uint8_t> lBytes = yrn::yrnReadWholeFile(aCatalogueFile);
    if (!lDocument.load_buffer(lBytes.data(), lBytes.size()) || !lDocument.document_element()) return false;
  } else {
    pugi::xml_node lDeclaration = lDocument.append_child(pugi::node_declaration);
    lDeclaration.append_attribute("version") = "1.0";
    lDeclaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node lRoot = lDocument.append_child("RIDES");
    lRoot.append_child("VER").text() = "3";
  }
  pugi::xml_node lRoot = lDocument.document_element();
  pugi::xml_node lList = lRoot.child("VIDEO_LIST");
  if (!lList) lList = lRoot.append_child("VIDEO_LIST");
  if (!lList.find_child_by_attribute("VIDEO", "VIDEO_NAME", qtnDemoEntryName)) {
    pugi::xml_document lEntry;
    const std::string lXml = qtnDemoCatalogueEntryXml(aRoute);
    lEntry.load_buffer(lXml.data(), lXml.size());
    lList.append_copy(lEntry.document_element());
    qtnSaveCatalogueXml(aCatalogueFile, lDocument);
  }
  return true;
}

fs::path DemoRouteFile(const fs::path& aVideoDefFolder) {
  return aVideoDefFolder / (std::string(qtnDemoEntryName) + ".qtnd");
}

}  // namespace

TqtnDemoRouteInstall qtnInstallDemoRoute(const fs::path& aVideoDefFolder, const TqtnDemoRoute& aRoute) {
  TqtnDemoRouteInstall lResult;
  // The first install makes the data folder here: the rider's alone.
  yrn::yrnCreatePrivateFolders(aVideoDefFolder);
  if (HoldsRouteFile(aVideoDefFolder)) return lResult;

  // The catalogue entry first.
  TqtnRlvData lData;
  aRoute.FillRoute(lData);
  if (!ListDemo(aVideoDefFolder, lData, lResult.CatalogueFile)) {
    lResult.Result = TqtnDemoRouteResult::CatalogueDamaged;
    return lResult;
  }

  // Then the route file, never over one that appeared meanwhile.
  lResult.RouteFile = DemoRouteFile(aVideoDefFolder);
  yrn::yrnCreateNewFile(lResult.RouteFile, lData.FileBytes());
  lResult.Result = TqtnDemoRouteResult::Written;
  return lResult;
}

bool qtnRelistDemoRoute(const fs::path& aVideoDefFolder) {
  std::error_code lError;
  if (!fs::is_regular_file(DemoRouteFile(aVideoDefFolder), lError)) return false;
  fs::path lCatalogueFile;
  // The demo route file holds this route: the same at every build.
  TqtnRlvData lData;
  TqtnDemoRoute().FillRoute(lData);
  return ListDemo(aVideoDefFolder, lData, lCatalogueFile);
}

}  // namespace qtn

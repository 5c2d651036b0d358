#include "ridedata/demo/demo_install.h"

#include <pugixml.hpp>

#include <cmath>
#include <sstream>
#include <vector>

#include "ridedata/demo/demo_route.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/routes/rlv_data.h"
#include "support/io/folders.h"
#include "support/io/safe_file.h"
#include "support/text/ascii_text.h"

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

}  // namespace

std::string qtnDemoCatalogueEntryXml() {
  std::ostringstream lXml;
  lXml << "<VIDEO VIDEO_NAME=\"" << qtnDemoEntryName << "\">\n"
       << "  <FRIENDLY_NAME>Demo loop</FRIENDLY_NAME>\n"
       << "  <DESCRIPTION>Comes with the program: a loop of " << Whole(TqtnDemoRoute::cLength)
       << " m with a climb of 32 m and its descent.</DESCRIPTION>\n"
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
bool ListDemo(const fs::path& aVideoDefFolder, fs::path& aCatalogueFile) {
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
    const std::string lXml = qtnDemoCatalogueEntryXml();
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
  if (!ListDemo(aVideoDefFolder, lResult.CatalogueFile)) {
    lResult.Result = TqtnDemoRouteResult::CatalogueDamaged;
    return lResult;
  }

  // Then the route file, never over one that appeared meanwhile.
  TqtnRlvData lData;
  aRoute.FillRoute(lData);
  lResult.RouteFile = DemoRouteFile(aVideoDefFolder);
  yrn::yrnCreateNewFile(lResult.RouteFile, lData.FileBytes());
  lResult.Result = TqtnDemoRouteResult::Written;
  return lResult;
}

bool qtnRelistDemoRoute(const fs::path& aVideoDefFolder) {
  std::error_code lError;
  if (!fs::is_regular_file(DemoRouteFile(aVideoDefFolder), lError)) return false;
  fs::path lCatalogueFile;
  return ListDemo(aVideoDefFolder, lCatalogueFile);
}

}  // namespace qtn

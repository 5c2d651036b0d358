// Test support of the tools page: a data model in a temporary folder, GPX
// files made in the test, and the page's context with a scripted file
// dialog.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pages/tools/toolz_page.h"
#include "ridedata/model/data_model.h"
#include "support/io/folders.h"

namespace qtn::test {

// A GPX track of aPoints points, aStep metres apart going north from
// 43.2 N 0.1 E, one second apart, elevation from aElevation (m at a point).
inline void WriteGpx(const std::filesystem::path& aFile, int aPoints, double aStep,
                     const std::function<double(double)>& aElevation) {
  std::string gpx = "<?xml version=\"1.0\"?><gpx version=\"1.1\" creator=\"test\"><trk><trkseg>";
  constexpr double kDegreesPerMetre = 1.0 / 111195.0;
  for (int i = 0; i < aPoints; ++i) {
    const double d = i * aStep;
    char point[256];
    std::snprintf(point, sizeof point,
                  "<trkpt lat=\"%.9f\" lon=\"%.9f\"><ele>%.3f</ele><time>2021-06-01T%02d:%02d:%02dZ</time></trkpt>",
                  43.2 + d * kDegreesPerMetre, 0.1 + d * kDegreesPerMetre * 0.3, aElevation(d), 10 + i / 3600,
                  i / 60 % 60, i % 60);
    gpx += point;
  }
  gpx += "</trkseg></trk></gpx>";
  std::ofstream(aFile, std::ios::binary) << gpx;
}

class ToolzFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelvo_toolz_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fRoot = pattern;
    std::filesystem::create_directories(fRoot / "program");
    std::filesystem::create_directories(fRoot / "gpx");
    fFolders.Initialize(true, fRoot / "program" / "zelvo", fRoot / "usertemp");
    fData = std::make_unique<TqtnMainData>(fFolders);
    fData->Open(nullptr);
    fSaved = qtnToolzContext();
    TqtnToolzContext& c = qtnToolzContext();
    c.MainData = [this] { return fData.get(); };
    c.TileCacheFolder = [this] { return fRoot / "tiles"; };
    c.TileServer = [this] { return fTileServer; };
    c.ChooseGpxFile = [this](QWidget*, const std::filesystem::path& aStart) {
      fDialogStarts.push_back(aStart);
      return fNextChoice;
    };
  }
  void TearDown() override {
    fPage.reset();
    qtnToolzContext() = fSaved;
    fData.reset();
    std::error_code error;
    std::filesystem::remove_all(fRoot, error);
  }
  TfrmToolz& Page() {
    if (!fPage) {
      fPage = std::make_unique<TfrmToolz>();
      fPage->resize(1000, 700);
    }
    return *fPage;
  }
  // Chooses aFile in the dialog and clicks the select button.
  void Choose(const std::filesystem::path& aFile) {
    fNextChoice = aFile;
    Page().SelectGpxClick();
  }

  std::filesystem::path fRoot;
  TqtnFolders fFolders;
  std::unique_ptr<TqtnMainData> fData;
  TqtnToolzContext fSaved;
  TqtnTileServer fTileServer;
  std::filesystem::path fNextChoice;
  std::vector<std::filesystem::path> fDialogStarts;
  std::unique_ptr<TfrmToolz> fPage;
};

}  // namespace qtn::test

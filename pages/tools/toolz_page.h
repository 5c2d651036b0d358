// TfrmToolz: the staff's tools page, opened from the main window by its
// hidden typed code. Its one tab, "Ride Time", loads a GPX route, draws it
// on a map and as a grade-coloured elevation profile, and for a start and a
// stop picked on a two-thumb range slider shows the position in the route's
// video and the time a rider needs for the stretch at 200 W and 90 kg.
//
// A GPX file that does not load, or a route shorter than 1 m, leaves no
// route and a disabled slider, and the select button says why. A file of
// several tracks shows its first track with points; the line under the
// select button names the tracks the import left out.
//
// What it needs from the program (data model, tile cache folder, tile
// server, the file dialog) goes through qtnToolzContext, which tests
// replace. UI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/framework/page_proto.h"
#include "pages/map/tile_server.h"
#include "pages/tools/toolz_ride_time.h"
#include "ridedata/routes/rlv_data_eq.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace yrn {
class TvpRangeSlider;
}

namespace qtn {

class TqtnMainData;
class TqtnMapWidget;

struct TqtnToolzContext {
  // The data model (the last GPX folder, key "170"); null: not stored.
  std::function<TqtnMainData*()> MainData;
  // The map's disk tile cache folder; empty: tiles in memory only.
  std::function<std::filesystem::path()> TileCacheFolder;
  std::function<TqtnTileServer()> TileServer;
  // The open-file dialog: the chosen file, empty on cancel.
  std::function<std::filesystem::path(QWidget* aParent, const std::filesystem::path& aStartFolder)> ChooseGpxFile;
};
// The program's context (the application object's, the settings' tile
// server and QFileDialog) until a test replaces it.
TqtnToolzContext& qtnToolzContext();

// Registers TfrmToolz as the main window's tools page.
void qtnRegisterToolsPage();

class TqtnToolzProfileBox;

class TfrmToolz : public TfrmProto {
  Q_OBJECT

 public:
  static constexpr double cCenterLatitude = 43.232951;
  static constexpr double cCenterLongitude = 0.078082;
  static constexpr std::int32_t cInitialZoom = 10;

  explicit TfrmToolz(QWidget* aParent = nullptr);
  ~TfrmToolz() override;

  // The select button's click: choose and load.
  void SelectGpxClick();
  // Loads a GPX file as the select button does after the dialog.
  void LoadGpx(const std::filesystem::path& aFile);
  // Start and stop from the slider, then the estimate.
  void Recompute();
  void RefreshPage();

  // State, for tests.
  const TqtnRlvDataEq* Route() const { return fRoute.get(); }
  std::int32_t StartMeters() const { return fStart; }
  std::int32_t StopMeters() const { return fStop; }
  std::int32_t RideSeconds() const { return fRideTime; }
  const std::string& LoadError() const { return fError; }
  // What the last import left out, for the rider; empty when nothing.
  const std::string& LeftOutText() const { return fLeftOut; }

  QTabWidget* pcToolz = nullptr;
  QPushButton* spbSelectGpxFolder = nullptr;
  QLabel* lblLeftOut = nullptr;  // hidden when the import left nothing out
  QLineEdit* lbeStart = nullptr;
  QLineEdit* lbeStop = nullptr;
  QLineEdit* lbeRideTime = nullptr;
  TqtnMapWidget* map = nullptr;
  TqtnToolzProfileBox* pbProfile = nullptr;
  yrn::TvpRangeSlider* mkRange = nullptr;

 private:
  friend class TqtnToolzProfileBox;
  void DrawRoute();
  void PlaceMarkers();
  void PaintProfile(class QPainter& aPainter, std::int32_t aWidth, std::int32_t aHeight);

  std::int32_t fStart = 0;
  std::int32_t fStop = 0;
  std::int32_t fRideTime = 0;
  float fVideoTimeStart = 0.0f;
  float fVideoTimeStop = 0.0f;
  std::unique_ptr<TqtnRlvDataEq> fRoute;
  std::filesystem::path fGpxFileName;
  std::string fError;
  std::string fLeftOut;
  bool fLoading = false;
};

// The profile paint box.
class TqtnToolzProfileBox : public QWidget {
  Q_OBJECT

 public:
  explicit TqtnToolzProfileBox(TfrmToolz& aPage, QWidget* aParent);

 protected:
  void paintEvent(class QPaintEvent* aEvent) override;

 private:
  TfrmToolz& fPage;
};

}  // namespace qtn

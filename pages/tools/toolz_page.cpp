/*
 * Builds the tools page's one Ride Time tab and keeps its widgets in step with one loaded route. A
 * file comes in through SelectGpxClick or LoadGpx, which sets fRoute and the slider range and
 * draws the route line. After that, each slider change goes through Recompute, which copies the
 * thumb positions into fStart and fStop and asks qtnToolzRideTime for the estimate, and then
 * through RefreshPage, which rewrites the texts, repaints the profile box and moves the markers.
 * While LoadGpx sets the slider, fLoading holds off Recompute, RefreshPage and profile painting.
 * Program services come from qtnToolzContext, which is built on first use.
 */
#include "pages/tools/toolz_page.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <system_error>

#include "app/core/application.h"
#include "app/framework/entry_guard.h"
#include "app/framework/main_pages.h"
#include "app/framework/plain_text.h"
#include "pages/map/map_widget.h"
#include "pages/map/tile_disk_cache.h"
#include "pages/widgets/range_slider.h"
#include "ridedata/model/data_model.h"
#include "support/io/folders.h"

namespace qtn {

namespace fs = std::filesystem;

namespace {

const QColor kNavy(0, 0, 128);
const QColor kBlue(0, 0, 255);
const QColor kBlack(0, 0, 0);
constexpr std::int32_t kMarkerSize = 26;
constexpr std::int32_t kMarkerOpacity = 128;
constexpr std::int32_t kMarkerZ = 2;

QString Q(const std::string& aText) { return QString::fromStdString(aText); }

// The lowest byte is red, the next is green and the third is blue; the top byte is ignored. For
// example, 0x00FF8000 gives red 0, green 128 and blue 255.
QColor FromColorRef(std::uint32_t aColor) {
  return QColor(static_cast<int>(aColor & 0xFF), static_cast<int>((aColor >> 8) & 0xFF),
                static_cast<int>((aColor >> 16) & 0xFF));
}

// Each callback looks up the application object when it is called, not when it is built. With no
// application, the data model is null and the cache folder is empty instead of failing.
TqtnToolzContext MakeProgramContext() {
  TqtnToolzContext c;
  c.MainData = []() -> TqtnMainData* {
    TqtnApplication* app = qtnApplication();
    return app ? &app->MainData() : nullptr;
  };
  c.TileCacheFolder = []() -> fs::path {
    TqtnApplication* app = qtnApplication();
    return app ? qtnTileCacheFolderOrMemory(app->Folders().GetTileCacheToolsDirectory()) : fs::path();
  };
  c.TileServer = [] { return qtnTileServerFromSettings(); };
  c.ChooseGpxFile = [](QWidget* aParent, const fs::path& aStart) -> fs::path {
    const QString file = QFileDialog::getOpenFileName(aParent, QString(), QString::fromStdString(aStart.string()),
                                                      QStringLiteral("GPX Files (*.gpx)"));
    // A cancelled dialog gives an empty string, which becomes an empty path that SelectGpxClick
    // treats as nothing chosen.
    return file.isEmpty() ? fs::path() : fs::path(file.toStdString());
  };
  return c;
}

// A read-only edit with its label above it.
QLineEdit* LabelledEdit(QWidget* aParent, QVBoxLayout* aLayout, const QString& aName, const QString& aLabel) {
  auto* label = qtnNewLabel(aLabel, aParent);
  auto* edit = new QLineEdit(aParent);
  edit->setObjectName(aName);
  edit->setReadOnly(true);
  label->setBuddy(edit);
  aLayout->addWidget(label);
  aLayout->addWidget(edit);
  return edit;
}

}  // namespace

TqtnToolzContext& qtnToolzContext() {
  // A function-local static, built on the first call. A test can assign over the returned
  // reference to swap the callbacks that later pages and clicks read.
  static TqtnToolzContext context = MakeProgramContext();
  return context;
}

void qtnRegisterToolsPage() { qtnRegisterMainPage(qtnPageTools, TqtnMainPage{TqtnPageClass::Of<TfrmToolz>(), {}, {}}); }

// ---- profile box ----------------------------------------------------------

TqtnToolzProfileBox::TqtnToolzProfileBox(TfrmToolz& aPage, QWidget* aParent) : QWidget(aParent), fPage(aPage) {
  setObjectName(QStringLiteral("pbProfile"));
  setMinimumHeight(80);
}

void TqtnToolzProfileBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  fPage.PaintProfile(painter, width(), height());
}

// ---- page -----------------------------------------------------------------

TfrmToolz::TfrmToolz(QWidget* aParent) : TfrmProto(aParent) {
  setObjectName(QStringLiteral("frmToolz"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  pcToolz = new QTabWidget(this);
  pcToolz->setObjectName(QStringLiteral("pcToolz"));
  outer->addWidget(pcToolz);

  auto* tab = new QWidget(pcToolz);
  pcToolz->addTab(tab, QStringLiteral("Ride Time"));
  auto* lTab = new QVBoxLayout(tab);

  spbSelectGpxFolder = new QPushButton(tab);
  spbSelectGpxFolder->setObjectName(QStringLiteral("spbSelectGpxFolder"));
  lTab->addWidget(spbSelectGpxFolder);
  lblLeftOut = qtnNewLabel(QString(), tab);
  lblLeftOut->setObjectName(QStringLiteral("lblLeftOut"));
  lblLeftOut->setWordWrap(true);
  lblLeftOut->setVisible(false);
  lTab->addWidget(lblLeftOut);

  auto* middle = new QHBoxLayout();
  // Stretch 1 gives the numbers-and-map row all the spare height, while the profile and the slider
  // keep fixed heights.
  lTab->addLayout(middle, 1);
  auto* pnlNumbers = new QWidget(tab);
  pnlNumbers->setObjectName(QStringLiteral("pnlNumbers"));
  pnlNumbers->setFixedWidth(180);
  auto* lNumbers = new QVBoxLayout(pnlNumbers);
  lbeStart = LabelledEdit(pnlNumbers, lNumbers, QStringLiteral("lbeStart"), QStringLiteral("Start (m)"));
  lbeStop = LabelledEdit(pnlNumbers, lNumbers, QStringLiteral("lbeStop"), QStringLiteral("Stop (m)"));
  lbeRideTime = LabelledEdit(pnlNumbers, lNumbers, QStringLiteral("lbeRideTime"), QStringLiteral("Ride Time"));
  lNumbers->addStretch(1);
  middle->addWidget(pnlNumbers);

  map = new TqtnMapWidget(tab);
  map->setObjectName(QStringLiteral("map"));
  middle->addWidget(map, 1);

  auto* bottom = new QHBoxLayout();
  bottom->setSpacing(0);
  lTab->addLayout(bottom);
  bottom->addSpacing(8);
  pbProfile = new TqtnToolzProfileBox(*this, tab);
  pbProfile->setFixedHeight(120);
  bottom->addWidget(pbProfile, 1);
  bottom->addSpacing(8);

  mkRange = new yrn::TvpRangeSlider(tab);
  mkRange->setObjectName(QStringLiteral("mkRange"));
  mkRange->setFixedHeight(32);
  mkRange->setEnabled(false);
  lTab->addWidget(mkRange);

  // The map: light grey without tiles, the tools' own tile cache.
  TqtnToolzContext& context = qtnToolzContext();
  // Every map change on this page is made between BeginUpdate and EndUpdate.
  map->BeginUpdate();
  map->SetBackgroundColor(QColor(211, 211, 211));
  map->SetMemoryCacheSize(4096);
  // Each context callback is optional: an empty std::function is skipped, and the map keeps its
  // own setting.
  if (context.TileCacheFolder) map->SetDiskCacheFolder(context.TileCacheFolder());
  if (context.TileServer) map->SetTileServer(context.TileServer());
  map->SetWheelZoom(true);
  map->SetDoubleClickZoom(true);
  map->SetDraggable(true);
  map->SetZoom(cInitialZoom);
  map->SetCenter({cCenterLatitude, cCenterLongitude});
  map->EndUpdate();

  connect(spbSelectGpxFolder, &QPushButton::clicked, this,
          qtnGuarded("TfrmToolz.spbSelectGpxFolderClick", [this] { SelectGpxClick(); }));
  // Every fast change recomputes and refreshes, so the numbers and markers follow the thumbs.
  mkRange->OnChangeFast = [this](yrn::TvpRangeSlider&) {
    qtnGuardedCall("TfrmToolz.mkRangeChangeFast", [this] {
      Recompute();
      RefreshPage();
    });
  };
  // A change by the keys or by a setter comes only as OnChange: it
  // recomputes when the positions moved since the last estimate.
  mkRange->OnChange = [this](yrn::TvpRangeSlider& aSlider) {
    qtnGuardedCall("TfrmToolz.mkRangeChange", [this, &aSlider] {
      // When the positions already match the last Recompute, the estimate is skipped but the page
      // is still refreshed.
      if (aSlider.MinPosition() != fStart || aSlider.MaxPosition() != fStop) Recompute();
      RefreshPage();
    });
  };
  // With no route, this first refresh shows the select prompt, "0 - 0:0:0:0" for start and stop,
  // and "0:0:0" as the ride time.
  RefreshPage();
}

TfrmToolz::~TfrmToolz() = default;

void TfrmToolz::SelectGpxClick() {
  TqtnToolzContext& context = qtnToolzContext();
  TqtnMainData* data = context.MainData ? context.MainData() : nullptr;
  fs::path start;
  if (data != nullptr) start = data->ReadConfig().LastGpxFolder;
  std::error_code error;
  // The dialog starts in the working directory when no folder is stored or the stored one is gone.
  // The error_code overloads keep both calls from throwing.
  if (start.empty() || !fs::is_directory(start, error)) start = fs::current_path(error);
  if (!context.ChooseGpxFile) return;
  const fs::path file = context.ChooseGpxFile(this, start);
  if (file.empty()) return;
  if (data != nullptr) {
    // The current configuration, not a copy from the page's creation: a
    // change made elsewhere meanwhile stays.
    TqtnDataConfig config = data->ReadConfig();
    // The chosen folder is stored before loading, so it is kept even when the file then fails to
    // load.
    config.LastGpxFolder = file.parent_path().string();
    data->WriteConfig(config);
    data->Save();
  }
  LoadGpx(file);
}

void TfrmToolz::LoadGpx(const fs::path& aFile) {
  fGpxFileName = aFile;
  fError.clear();
  fLeftOut.clear();
  // The old route is dropped first, and the new one stays in a local until it is known to be
  // usable, so a failed load leaves no route.
  fRoute.reset();
  std::unique_ptr<TqtnRlvDataEq> route;
  try {
    TqtnGpxImport import;
    route = TqtnRlvDataEq::CreateFromFile(aFile, &import);
    fLeftOut = qtnGpxLeftOutText(aFile, import);
    // Written as !(Length >= 1) so that a NaN length is also rejected.
    if (!route->Valid() || !(route->Length() >= 1.0f))
      fError = "Route too short: " + aFile.filename().string();
  } catch (const std::exception& e) {
    std::string reason = e.what();
    // Only the first line of the exception text is kept, so the button shows one line: "bad
    // xml\nline 3" becomes "bad xml".
    if (const auto cut = reason.find_first_of("\r\n"); cut != std::string::npos) reason.resize(cut);
    fError = "Cannot load " + aFile.filename().string() + ": " + reason;
  }
  if (!fError.empty()) {
    // On failure, every figure is zeroed and the map shapes are removed. The method returns before
    // touching the slider, which keeps its old range, but RefreshPage disables it.
    fStart = fStop = fRideTime = 0;
    fVideoTimeStart = fVideoTimeStop = 0.0f;
    map->BeginUpdate();
    map->ClearAllShapes();
    map->EndUpdate();
    RefreshPage();
    return;
  }
  fRoute = std::move(route);
  // The slider works in whole metres, so a 6123.8 m route gives a max of 6123.
  const std::int32_t max = static_cast<std::int32_t>(std::trunc(fRoute->Length()));
  // The setters fire OnChange midway, and without this flag it would recompute against a half-set
  // range. The flag is reset before rethrowing, so a failing setter does not leave the page
  // frozen.
  fLoading = true;
  try {
    mkRange->SetMax(max);
    mkRange->SetMinPosition(0);
    mkRange->SetMaxPosition(max);
  } catch (...) {
    fLoading = false;
    throw;
  }
  fStart = 0;
  fStop = max;
  fLoading = false;
  DrawRoute();
  Recompute();
  RefreshPage();
}

void TfrmToolz::Recompute() {
  if (fLoading) return;
  fStart = mkRange->MinPosition();
  fStop = mkRange->MaxPosition();
  // With no route or too short a stretch, qtnToolzRideTime gives an empty record, and these fields
  // follow it.
  const TqtnRideTimeRec r = qtnToolzRideTime(fRoute.get(), fStart, fStop);
  fRideTime = r.Seconds;
  fVideoTimeStart = r.VideoTimeStart;
  fVideoTimeStop = r.VideoTimeEnd;
}

void TfrmToolz::RefreshPage() {
  if (fLoading) return;
  // The button also serves as the status line: it shows the load error first, then the prompt,
  // then the loaded file's path.
  if (!fError.empty()) spbSelectGpxFolder->setText(Q(fError));
  else if (fGpxFileName.empty()) spbSelectGpxFolder->setText(QStringLiteral("Click to select GPX file"));
  else spbSelectGpxFolder->setText(Q(fGpxFileName.string()));
  lblLeftOut->setText(Q(fLeftOut));
  lblLeftOut->setVisible(fError.empty() && !fLeftOut.empty());
  mkRange->setEnabled(fRoute != nullptr);
  // A fStart of 1500 with a video time of 75.5 s reads "1500 - 0:1:15:50".
  lbeStart->setText(Q(std::to_string(fStart) + " - " + qtnToolzVideoTimeText(fVideoTimeStart)));
  lbeStop->setText(Q(std::to_string(fStop) + " - " + qtnToolzVideoTimeText(fVideoTimeStop)));
  lbeRideTime->setText(Q(qtnToolzRideTimeText(fRideTime)));
  pbProfile->update();
  PlaceMarkers();
}

void TfrmToolz::DrawRoute() {
  if (!fRoute) return;
  const TqtnRlvBounds b = fRoute->GetBounds();
  const TqtnMapBounds box{b.MinLatitude, b.MinLongitude, b.MaxLatitude, b.MaxLongitude};
  map->BeginUpdate();
  map->SetCenter(box.Center());
  // Fitting the bounds and then zooming out one step leaves a margin around the route.
  map->FitBounds(box);
  map->SetZoom(map->Zoom() - 1);
  // Old shapes are removed first, so reloading does not stack route lines.
  map->ClearAllShapes();
  TqtnMapLine line;
  line.fPoints.reserve(fRoute->Records().size());
  for (const TqtnRlvRecord& r : fRoute->Records()) line.fPoints.push_back({r.Latitude, r.Longitude});
  line.fVisible = true;
  map->DefaultShapes().AddLine(line);
  map->EndUpdate();
}

void TfrmToolz::PlaceMarkers() {
  if (!fRoute) return;
  map->BeginUpdate();
  TqtnMapShapeGroup& shapes = map->DefaultShapes();
  // Only the markers are cleared, so the line from DrawRoute stays.
  shapes.ClearMarkers();
  const auto add = [&](float aDistance, TqtnMarkerShape aShape) {
    const TqtnRlvRecord r = fRoute->GetRecordAt(aDistance);
    TqtnMapMarker m;
    m.fPosition = {r.Latitude, r.Longitude};
    m.fShape = aShape;
    m.fWidth = kMarkerSize;
    m.fHeight = kMarkerSize;
    m.fOpacity = kMarkerOpacity;
    m.fZIndex = kMarkerZ;
    m.fColor = kBlue;
    m.fBorderColor = kBlack;
    m.fHoverColor = m.fBorderColor;
    m.fHoverBorderColor = m.fColor;
    m.fClickable = false;
    shapes.AddMarker(m);
  };
  add(static_cast<float>(fStart), TqtnMarkerShape::Star);
  add(static_cast<float>(fStop), TqtnMarkerShape::Triangle);
  map->EndUpdate();
}

void TfrmToolz::PaintProfile(QPainter& aPainter, std::int32_t aWidth, std::int32_t aHeight) {
  // Black is the background under the selected range, and navy covers what lies outside it. With
  // no route, or while loading, the box stays plain black.
  aPainter.fillRect(0, 0, aWidth, aHeight, kBlack);
  if (fLoading || !fRoute) return;
  const TqtnToolzProfile p = qtnToolzProfile(*fRoute, aWidth, aHeight, fStart, fStop);
  // Shading is in pixel columns. For width 1200, a 6000 m route and a range of 1500 to 4500,
  // ShadeLeft is 300 and ShadeRight is 900, so navy covers columns 0–299 and 900–1199.
  if (p.ShadeLeft > 0) aPainter.fillRect(0, 0, p.ShadeLeft, aHeight, kNavy);
  if (p.ShadeRight < aWidth) aPainter.fillRect(p.ShadeRight, 0, aWidth - p.ShadeRight, aHeight, kNavy);
  for (const TqtnToolzBar& bar : p.Bars)
    aPainter.fillRect(QRect(QPoint(bar.Left, bar.Top), QPoint(bar.Right - 1, bar.Bottom - 1)), FromColorRef(bar.Color));
}

}  // namespace qtn

/*
 * Lets the rider pick or edit a trainer's speed-to-power curve. FillGrid writes speed and power
 * rows from the current curve. FitCurve reads them back as points and runs a four-coefficient
 * polynomial fit, whose coefficients become the curve and fill the A0..A3 edits. The paint box
 * then draws grid lines, the fitted curve and the points, and fPointCount tells it whether a fit
 * exists. fFilling keeps the grid's cell signal from refitting while FillGrid writes. Save copies
 * the curve into the user handed over by InitPage and posts a trainer-resistance event.
 */
#include "pages/settings/spd_vs_pow_page.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

#include "app/framework/plain_text.h"
#include "pages/settings/settings_controls.h"
#include "pages/settings/settings_services.h"
#include "ridedata/session/trainer_events.h"
#include "support/events/event_server.h"
#include "support/math/poly_fit.h"
#include "support/text/number_text.h"
#include "support/text/units.h"

namespace qtn {
namespace {

QString Q(const std::string& aText) { return QString::fromStdString(aText); }

// Fixed-point text rounded to 9 significant digits with 15 digits after the
// point ("0.123456789000000").
QString CoefficientText(double aValue) {
  const yrn::TyrnDecimalRec lRec = yrn::yrnFloatToDecimal(aValue, 9, 15);
  std::string lInt, lFrac;
  const std::string& d = lRec.Digits;
  // Exponent counts the digits before the point: digits "123" at exponent 2 give "12" and a
  // fraction starting "3". An exponent longer than the digits pads the integer part with zeros.
  if (lRec.Exponent > 0) {
    for (int i = 0; i < lRec.Exponent; ++i) lInt += i < static_cast<int>(d.size()) ? d[i] : '0';
    if (static_cast<int>(d.size()) > lRec.Exponent) lFrac = d.substr(lRec.Exponent);
  } else {
    // At zero or a negative exponent the value is below one, so -Exponent zeros come between the
    // point and the digits. Digits "5" at exponent -2 give "0.005000000000000".
    lInt = "0";
    lFrac = std::string(-lRec.Exponent, '0') + d;
  }
  // Padded or cut to exactly 15 fraction digits, so every coefficient has the same width.
  if (lFrac.size() < 15) lFrac.append(15 - lFrac.size(), '0');
  lFrac.resize(15);
  // An empty digit string yields only zeros, and then no minus sign is written.
  const bool lNegative = lRec.Negative && !d.empty();
  return Q((lNegative ? "-" : "") + lInt + "." + lFrac);
}

}  // namespace

TfrmSpdVsPow::TfrmSpdVsPow(QWidget* aParent) : TfrmProto(aParent) {
  resize(852, 461);
  QFont lFont(QStringLiteral("Liberation Sans"));
  lFont.setPixelSize(11);
  setFont(lFont);

  auto* lMain = new QVBoxLayout(this);
  auto* lTop = new QHBoxLayout();
  lMain->addLayout(lTop, 1);

  // Left: name, coefficients, trainer table.
  auto* lLeft = new QVBoxLayout();
  auto* lNameRow = new QHBoxLayout();
  auto* lblName = qtnNewLabel(QStringLiteral("Trainer:"), this);
  lblName->setObjectName(QStringLiteral("lblName"));
  edName = new QLineEdit(this);
  edName->setObjectName(QStringLiteral("edName"));
  lNameRow->addWidget(lblName);
  lNameRow->addWidget(edName);
  lLeft->addLayout(lNameRow);
  for (int i = 0; i < 4; ++i) {
    auto* lRow = new QHBoxLayout();
    lRow->addWidget(qtnNewLabel(QStringLiteral("A%1").arg(i), this));
    edA[i] = new QLineEdit(this);
    edA[i]->setObjectName(QStringLiteral("edA%1").arg(i));
    // Output only: FitCurve writes these.
    edA[i]->setEnabled(false);
    lRow->addWidget(edA[i]);
    lLeft->addLayout(lRow);
  }
  pnlTrainersCap = qtnNewLabel(QString(), this);
  pnlTrainersCap->setAlignment(Qt::AlignCenter);
  lLeft->addWidget(pnlTrainersCap);
  lbTrainers = new QListWidget(this);
  lLeft->addWidget(lbTrainers, 1);
  lTop->addLayout(lLeft, 3);

  // Middle: zoom bar and graph.
  auto* lMiddle = new QVBoxLayout();
  auto* lBar = new QHBoxLayout();
  auto* lZoomGroup = new QButtonGroup(this);
  lZoomGroup->setExclusive(true);
  // Each zoom button passes its factor to SetZoom, and the exclusive group keeps exactly one
  // checked.
  const auto MakeZoom = [&](QToolButton*& aButton, const char* aCaption, int aZoom) {
    aButton = new QToolButton(this);
    aButton->setText(QString::fromLatin1(aCaption));
    aButton->setCheckable(true);
    lZoomGroup->addButton(aButton);
    lBar->addWidget(aButton);
    connect(aButton, &QToolButton::clicked, this, [this, aZoom] { SetZoom(aZoom); });
  };
  MakeZoom(sbpX_1, "1:1", 1);
  MakeZoom(sbpX_2, "1:2", 2);
  MakeZoom(spbX_5, "1:5", 5);
  sbpX_1->setChecked(true);
  lBar->addStretch(1);
  btnParamToClipboard = new QPushButton(QStringLiteral("Clipboard"), this);
  // Stays hidden unless InitPage finds the developer-mode flag set.
  btnParamToClipboard->setVisible(false);
  lBar->addWidget(btnParamToClipboard);
  lMiddle->addLayout(lBar);
  pb = new TqtnPaintBox(this);
  pb->setMinimumSize(334, 300);
  // Painting uses the box's current size, so the graph rescales with the layout.
  pb->OnPaint = [this](QPainter& aPainter, const QRect&) { PaintGraph(aPainter, pb->width(), pb->height()); };
  lMiddle->addWidget(pb, 1);
  lTop->addLayout(lMiddle, 5);

  // Right: the grid.
  auto* lRight = new QVBoxLayout();
  sg = new QTableWidget(cRowCount, 3, this);
  sg->horizontalHeader()->setVisible(false);
  sg->verticalHeader()->setVisible(false);
  sg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sg->setFixedWidth(200);
  for (int r = 0; r < cRowCount; ++r) {
    sg->setRowHeight(r, 24);
    for (int c = 0; c < 3; ++c) {
      auto* lItem = new QTableWidgetItem();
      // Row 0 and column 0 are enabled but not editable, and use the button colour. Column 0 later
      // holds the X for rejected rows.
      if (r == 0 || c == 0) {
        lItem->setFlags(Qt::ItemIsEnabled);
        lItem->setBackground(palette().button());
      }
      sg->setItem(r, c, lItem);
    }
  }
  sg->setColumnWidth(0, 12);
  // The two data columns share what the fixed 200 pixels leave after the 12-pixel marker column:
  // (200 - 12) / 2 = 94 each.
  sg->setColumnWidth(1, (sg->width() - 12) / 2);
  sg->setColumnWidth(2, (sg->width() - 12) / 2);
  lRight->addWidget(sg, 1);
  edtTrainerName = new QLineEdit(QStringLiteral("edtTrainerName"), this);
  edtTrainerName->setVisible(false);
  lRight->addWidget(edtTrainerName);
  lTop->addLayout(lRight, 0);

  // Bottom: Save and Cancel.
  auto* lBottom = new QHBoxLayout();
  lBottom->addStretch(1);
  spbSave = new QPushButton(this);
  spbCancel = new QPushButton(this);
  lBottom->addWidget(spbSave);
  lBottom->addWidget(spbCancel);
  lMain->addLayout(lBottom);

  FlattenPanels();

  // Save needs a name of at least two characters. Every edit also renames the curve, so Save
  // stores the typed name.
  connect(edName, &QLineEdit::textChanged, this, [this](const QString& aText) {
    spbSave->setEnabled(aText.size() > 1);
    fCurve.Name = aText.toStdString();
  });
  connect(lbTrainers, &QListWidget::itemClicked, this, [this] { SelectTrainer(lbTrainers->currentRow()); });
  // Moving the current cell refits from the grid's present contents, except while FillGrid is
  // writing.
  connect(sg, &QTableWidget::currentCellChanged, this, [this] {
    if (!fFilling) FitCurve();
  });
  connect(btnParamToClipboard, &QPushButton::clicked, this,
          [this] { QGuiApplication::clipboard()->setText(ClipboardLine()); });
  connect(spbSave, &QPushButton::clicked, this, [this] { Save(); });
  connect(spbCancel, &QPushButton::clicked, this, [this] { Cancel(); });
}

void TfrmSpdVsPow::InitPage(const QVariantList& aParams) {
  TfrmProto::InitPage(aParams);
  // The first parameter carries the user as a pointer-sized integer. Without parameters the
  // earlier user stays.
  if (!aParams.isEmpty()) fUser = reinterpret_cast<TqtnDataUser*>(aParams.at(0).value<quintptr>());
  // Without a user, the curve keeps its previous value.
  if (fUser != nullptr) fCurve = fUser->TrainerResistance();
  lbTrainers->clear();
  for (std::size_t i = 0; i < qtnTrainerResistanceCount(); ++i)
    lbTrainers->addItem(Q(qtnTrainerResistanceByIndex(i).Name));
  // The power header is written in AfterFirstShow.
  SetCell(1, 0, Metric() ? QStringLiteral("Speed (kph)") : QStringLiteral("Speed (mph)"));
  // Every opening resets the graph to 1:1 zoom with 100 W between grid lines.
  fZoom = 1;
  fWattsPerLine = 100;
  // Without installed services, the clipboard button stays hidden.
  if (auto* lServices = qtnSettingsServices()) btnParamToClipboard->setVisible(lServices->AdminFlag());
}

// Filling the grid and the first fit wait until the first show.
void TfrmSpdVsPow::AfterFirstShow() {
  TfrmProto::AfterFirstShow();
  pnlTrainersCap->setText(QStringLiteral("S E L E C T   T R A I N E R"));
  spbSave->setText(QStringLiteral("Save"));
  spbCancel->setText(QStringLiteral("Cancel"));
  sg->setColumnWidth(0, 12);
  SetCell(2, 0, QStringLiteral("Power (W)"));
  FillGrid();
  FitCurve();
}

// Always reports the key as not handled.
bool TfrmSpdVsPow::PageKeyPress(QChar aKey) {
  TfrmProto::PageKeyPress(aKey);
  return false;
}

void TfrmSpdVsPow::ClosePage(QObject* aSender, TqtnCloseAction& aAction) {
  TfrmProto::ClosePage(aSender, aAction);
  // The settings page no longer shows a child, so the application's sub-page flag is cleared.
  if (auto* lServices = qtnSettingsServices()) lServices->SetSubPage(false);
}

// Takes column then row, the reverse of QTableWidget's order. A missing item reads as empty.
QString TfrmSpdVsPow::CellText(int aColumn, int aRow) const {
  const auto* lItem = sg->item(aRow, aColumn);
  return lItem != nullptr ? lItem->text() : QString();
}

// Creates the item when it is missing, so any cell in range can be written.
void TfrmSpdVsPow::SetCell(int aColumn, int aRow, const QString& aText) {
  auto* lItem = sg->item(aRow, aColumn);
  if (lItem == nullptr) {
    lItem = new QTableWidgetItem();
    sg->setItem(aRow, aColumn, lItem);
  }
  lItem->setText(aText);
}

void TfrmSpdVsPow::FillGrid() {
  fFilling = true;
  edName->setText(Q(fCurve.Name));
  // Every data row is cleared first and only rows 1..8 are refilled, so any later rows stay empty
  // for the user.
  for (int r = 1; r < cRowCount; ++r) {
    SetCell(1, r, QString());
    SetCell(2, r, QString());
  }
  for (int r = 1; r <= 8; ++r) {
    if (Metric()) {
      // Metric rows approximate 5..40 mph in whole km/h: row 1 is trunc(8.05) = 8 and row 8 is
      // trunc(64.4) = 64. Each power comes from the current curve.
      const int s = static_cast<int>(r * 5 * 1.61);
      SetCell(1, r, QString::number(s));
      SetCell(2, r, Q(yrn::yrnFloatToStr(fCurve.PowerAtSpeed(yrn::yrnKmhToMps(static_cast<float>(s))))));
    } else {
      const int s = r * 5;
      SetCell(1, r, QString::number(s));
      SetCell(2, r, Q(yrn::yrnFloatToStr(fCurve.PowerAtSpeed(yrn::yrnMphToMps(static_cast<float>(s))))));
    }
  }
  fFilling = false;
}

void TfrmSpdVsPow::FitCurve() {
  fPoints.clear();
  // The origin always comes first, so a fit needs at least four valid rows besides it.
  fPoints.push_back({0.0f, 0.0f});
  // The speed limit is 20 m/s in the display unit: 72 km/h, or trunc(44.7) = 44 mph.
  const double lMaxSpeed = Metric() ? std::trunc(yrn::yrnMpsToKmh(20.0f)) : std::trunc(yrn::yrnMpsToMph(20.0f));
  for (int r = 1; r < sg->rowCount(); ++r) {
    const std::string lSpeedText = CellText(1, r).toStdString();
    const std::string lPowerText = CellText(2, r).toStdString();
    double lSpeed = 0, lPower = 0;
    // A row counts only when both cells parse, power lies strictly between 0 and 2000 W, and speed
    // is above 0 and no more than the limit. Any other row, empty ones included, gets an X in
    // column 0.
    const bool lValid = !lSpeedText.empty() && !lPowerText.empty() && yrn::yrnTryStrToFloat(lPowerText, lPower) &&
                        lPower > 0 && lPower < 2000 && yrn::yrnTryStrToFloat(lSpeedText, lSpeed) && lSpeed > 0 &&
                        lSpeed <= lMaxSpeed;
    if (lValid) {
      const float lMps = Metric() ? yrn::yrnKmhToMps(static_cast<float>(lSpeed))
                                  : yrn::yrnMphToMps(static_cast<float>(lSpeed));
      fPoints.push_back({lMps, static_cast<float>(lPower)});
      SetCell(0, r, QString());
    } else {
      SetCell(0, r, QStringLiteral("X"));
    }
  }
  // With fewer than five points nothing is fitted, and the curve and coefficient edits stay as
  // they were.
  if (fPoints.size() >= 5) {
    std::vector<double> lX, lY;
    for (const auto& lPoint : fPoints) {
      lX.push_back(lPoint.Speed);
      lY.push_back(lPoint.Power);
    }
    double lCoefficients[4] = {};
    double lCorrelation = 0;
    bool lFitted = false;
    try {
      yrn::PolyFit(lX, lY, lCoefficients, lCorrelation, static_cast<std::int32_t>(lX.size()), 4);
      lFitted = true;
      // The curve stores floats, so each coefficient must also stay finite after narrowing, or the
      // whole fit is dropped.
      for (double c : lCoefficients)
        if (!std::isfinite(c) || !std::isfinite(static_cast<float>(c))) lFitted = false;
    } catch (const std::exception&) {
      // A singular system (every row at one speed): no fit, as with too few rows.
    }
    if (lFitted) {
      fCurve.C1 = static_cast<float>(lCoefficients[0]);
      fCurve.C2 = static_cast<float>(lCoefficients[1]);
      fCurve.C3 = static_cast<float>(lCoefficients[2]);
      fCurve.C4 = static_cast<float>(lCoefficients[3]);
      for (int i = 0; i < 4; ++i) edA[i]->setText(CoefficientText(lCoefficients[i]));
      pb->update();
    } else {
      fPoints.resize(1);  // nothing drawn: the count below stays under five
    }
  }
  // PaintGraph draws the curve and points only when this is five or more.
  fPointCount = static_cast<std::int32_t>(fPoints.size());
}

// Builds one source line from the hidden name edit and the four coefficient texts, for the
// developer-mode clipboard button.
QString TfrmSpdVsPow::ClipboardLine() const {
  return QStringLiteral("Add(TqtnTrainerResistanceRec.CreateRev('") + edtTrainerName->text() + "'" + "," +
         edA[0]->text() + "," + edA[1]->text() + "," + edA[2]->text() + "," + edA[3]->text() + "));";
}

void TfrmSpdVsPow::PaintGraph(QPainter& aPainter, int aWidth, int aHeight) {
  aPainter.fillRect(QRect(0, 0, aWidth, aHeight), QColor(37, 37, 37));
  QFont lFont(QStringLiteral("Liberation Mono"));
  lFont.setPointSize(8);
  aPainter.setFont(lFont);
  const QFontMetrics lMetrics(lFont);
  const int lTextHeight = lMetrics.height();
  // The side margins hold six digits, and the top and bottom margins hold two text lines each.
  const int lXMargin = lMetrics.horizontalAdvance(QStringLiteral("000000"));
  const int lYMargin = 2 * lTextHeight;
  aPainter.setBrush(Qt::NoBrush);

  // Horizontal lines come every fWattsPerLine watts up to 2000 W divided by the zoom: 20 intervals
  // at 1:1 with 100 W, only 4 at 1:5. lStep is in whole pixels, so the top line can sit below the
  // top margin.
  const int lCount = 2000 / fZoom / fWattsPerLine;
  const int lStep = (aHeight - 2 * lYMargin) / lCount;
  for (int i = 0; i <= lCount; ++i) {
    const int y = aHeight - lYMargin - i * lStep;
    aPainter.setPen(QPen(QColor(128, 128, 128)));
    aPainter.drawLine(lXMargin, y, aWidth - lXMargin, y);
    aPainter.setPen(Qt::white);
    aPainter.drawText(QPoint(lXMargin - 5 * (lXMargin / 6), y - lTextHeight / 2 + lMetrics.ascent()),
                      QString::number(i * fWattsPerLine));
  }

  // Vertical lines mark 5 km/h or 5 mph steps up to 20 m/s: metric gives n = trunc(20 / 1.389) =
  // 14, imperial trunc(20 / 2.235) = 8.
  const float lStepMps = Metric() ? yrn::yrnKmhToMps(5.0f) : yrn::yrnMphToMps(5.0f);
  const int n = static_cast<int>(std::trunc(20.0f / lStepMps));
  const float lPixelsPerStep = static_cast<float>(aWidth - 2 * lXMargin) / static_cast<float>(n);
  const int lPlotWidth = static_cast<int>(std::trunc(n * lPixelsPerStep));
  // Places line i where SpeedToX puts i steps, with 20 m/s at the full plot width. The last line
  // therefore falls short of the right edge: metric 14 × 1.389 / 20 ≈ 0.97 of the width.
  const float lFraction = lStepMps * static_cast<float>(n) / 20.0f;
  for (int i = 0; i <= n; ++i) {
    const int x = lXMargin + static_cast<int>(std::trunc(lPixelsPerStep * i * lFraction));
    aPainter.setPen(QPen(QColor(128, 128, 128)));
    aPainter.drawLine(x, aHeight - lYMargin, x, lYMargin);
    aPainter.setPen(Qt::white);
    aPainter.drawText(QPoint(x, aHeight - 2 * lYMargin + 2 * lTextHeight + lMetrics.ascent()),
                      QString::number(i * 5));
  }

  // Only the grid is drawn when no fit exists or the box is too narrow.
  if (fPointCount < 5 || lPlotWidth <= 0) return;
  // Zoom stretches power upward: at 1:2, 1000 W already reaches the top line.
  const auto PowerToY = [&](float aPower) {
    return aHeight - lYMargin -
           static_cast<int>(std::trunc(aPower / 2000.0f * static_cast<float>(aHeight - 2 * lYMargin) * fZoom));
  };
  const auto SpeedToX = [&](float aSpeed) {
    return lXMargin + static_cast<int>(std::trunc(static_cast<float>(lPlotWidth) * aSpeed / 20.0f));
  };
  QPolygon lCurve;
  // One curve point per pixel column, sampling speeds from 0 to just under 20 m/s.
  for (int c = 0; c < lPlotWidth; ++c)
    lCurve << QPoint(lXMargin + c, PowerToY(fCurve.PowerAtSpeed(static_cast<float>(c) * 20.0f / lPlotWidth)));
  aPainter.setPen(QPen(QColor(255, 255, 0)));
  aPainter.drawPolyline(lCurve);
  aPainter.setBrush(QColor(255, 0, 0));
  aPainter.setPen(QPen(QColor(0, 255, 0)));
  for (const auto& lPoint : fPoints) {
    const int cx = SpeedToX(lPoint.Speed), cy = PowerToY(lPoint.Power);
    // A small red square with a green outline around each point, the origin included.
    aPainter.drawRect(QRect(cx - 4, cy - 4, 9, 9).adjusted(0, 0, -1, -1));
  }
}

void TfrmSpdVsPow::SelectTrainer(int aIndex) {
  // Ignores indexes outside the trainer table, such as -1 when no row is current.
  if (aIndex < 0 || static_cast<std::size_t>(aIndex) >= qtnTrainerResistanceCount()) return;
  // Replaces the whole curve, name included, then rewrites the grid and refits from it.
  fCurve = qtnTrainerResistanceByIndex(static_cast<std::size_t>(aIndex));
  FillGrid();
  FitCurve();
  pb->update();
}

void TfrmSpdVsPow::SetZoom(int aZoom) {
  fZoom = aZoom;
  (aZoom == 1 ? sbpX_1 : aZoom == 2 ? sbpX_2 : spbX_5)->setChecked(true);
  pb->update();
}

void TfrmSpdVsPow::Save() {
  // Without a user, nothing is written back; the event is still posted if an event server exists.
  if (fUser != nullptr) {
    fUser->TrainerName = fCurve.Name;
    fUser->TrainerC1 = fCurve.C1;
    fUser->TrainerC2 = fCurve.C2;
    fUser->TrainerC3 = fCurve.C3;
    fUser->TrainerC4 = fCurve.C4;
  }
  if (auto* lServer = yrn::yrnEventServer())
    lServer->Post(std::make_shared<TqtnEventTrainerResDataModified>());
  close();
}

// Closes without writing fCurve back to the user.
void TfrmSpdVsPow::Cancel() { close(); }

}  // namespace qtn

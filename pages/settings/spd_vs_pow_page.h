// The speed-versus-power editor: the rider picks a trainer model from the
// built-in table or types measured speed/power pairs; the page fits a cubic
// through them (the origin included) and, on Save, writes the curve into the
// settings page's working user record.
//
// Opened by the settings page as a child page with one parameter: a pointer
// (quintptr) to its working TqtnDataUser, which must outlive the page. UI
// thread only.
#pragma once

#include <QPointer>

#include <cstdint>
#include <vector>

#include "app/framework/page_proto.h"
#include "ridedata/model/data_types.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace qtn {

class TqtnPaintBox;

struct TqtnPowerPointRec {
  float Speed = 0;  // m/s
  float Power = 0;  // W
};
using TqtnPowerPointArray = std::vector<TqtnPowerPointRec>;

class TfrmSpdVsPow : public TfrmProto {
  Q_OBJECT

 public:
  static constexpr int cRowCount = 15;
  explicit TfrmSpdVsPow(QWidget* aParent = nullptr);

  void InitPage(const QVariantList& aParams) override;
  void AfterFirstShow() override;
  bool PageKeyPress(QChar aKey) override;
  void ClosePage(QObject* aSender, TqtnCloseAction& aAction) override;

  // Fills the grid from the working curve (rows 1..8).
  void FillGrid();
  // Validates the grid and fits the cubic when at least four rows are valid.
  void FitCurve();
  // Paints the graph on aPainter over aWidth × aHeight.
  void PaintGraph(QPainter& aPainter, int aWidth, int aHeight);
  // The text of the "Clipboard" button.
  QString ClipboardLine() const;

  // Control events.
  void SelectTrainer(int aIndex);
  void SetZoom(int aZoom);
  void Save();
  void Cancel();

  const TqtnTrainerResistanceRec& Curve() const { return fCurve; }
  const TqtnPowerPointArray& Points() const { return fPoints; }
  std::int32_t PointCount() const { return fPointCount; }
  std::int32_t Zoom() const { return fZoom; }

  // The controls, for the settings page's tests and screenshots.
  QLineEdit* edName = nullptr;
  QLineEdit* edA[4] = {};
  QLabel* pnlTrainersCap = nullptr;
  QListWidget* lbTrainers = nullptr;
  TqtnPaintBox* pb = nullptr;
  QToolButton* sbpX_1 = nullptr;
  QToolButton* sbpX_2 = nullptr;
  QToolButton* spbX_5 = nullptr;
  QPushButton* btnParamToClipboard = nullptr;
  QTableWidget* sg = nullptr;
  QLineEdit* edtTrainerName = nullptr;
  QPushButton* spbSave = nullptr;
  QPushButton* spbCancel = nullptr;

 private:
  bool Metric() const { return fUser != nullptr && fUser->Metric; }
  QString CellText(int aColumn, int aRow) const;
  void SetCell(int aColumn, int aRow, const QString& aText);

  TqtnDataUser* fUser = nullptr;
  TqtnTrainerResistanceRec fCurve;
  std::int32_t fPointCount = 0;
  TqtnPowerPointArray fPoints;
  std::int32_t fZoom = 1;
  std::int32_t fWattsPerLine = 100;
  bool fFilling = false;
};

}  // namespace qtn

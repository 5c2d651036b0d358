// TfrmWorkout: the page on which the rider rides a structured workout. The
// left half holds the workout tree editor, the right half the workout
// display with the ride bar below it (ride button, scale bar, grade bar and
// the ERG toggle). The ride itself (scale, free ride, request, log, export)
// is TqtnWorkoutRide; the page wires it to its controls, to the trainer
// events of its session and to the workout keys.
//
// UI thread only.
#pragma once

#include <QVariantList>
#include <memory>

#include "app/framework/page_proto.h"
#include "pages/workout_ride/workout_ride.h"

class QFrame;
class QLabel;
class QSlider;
class QToolButton;

namespace qtn {

class TfrmWorkoutTree;
class TqtnEventTrainer;
class TqtnEventWorkoutCompleted;
class TqtnWorkoutDisplay;

class TfrmWorkout final : public TfrmProto {
  Q_OBJECT

 public:
  // The host installed by qtnSetWorkoutHost; raises
  // "TfrmWorkout.FormCreate: no application" without one.
  TfrmWorkout();
  explicit TfrmWorkout(IqtnWorkoutHost& aHost, QWidget* aParent = nullptr);
  ~TfrmWorkout() override;

  bool PageKeyPress(QChar aKey) override;
  bool PageKeyDown(int& aKey, Qt::KeyboardModifiers aShift) override;
  void InitPage(const QVariantList& aParams) override;
  void FirstShow() override;
  void AfterFirstShow() override;
  // Workout edits that were not saved are not lost without a word: the
  // rider is asked first (the tree form's question). Leaving for another
  // page may be called off (Cancel stays here); a close the window itself
  // asks for (the program closes, or the page goes before a program
  // update) offers Save or Discard only.
  void CanClosePage(QObject* aSender, bool& aCanClose) override;
  void ClosePage(QObject* aSender, TqtnCloseAction& aAction) override;

  // The trainer-event tick (also called by tests).
  void OnTrainer(const TqtnEventTrainer& aEvent);

  TqtnWorkoutRide& Ride() { return *fRide; }
  TqtnWorkoutDisplay* Display() const { return fDisplay; }
  TfrmWorkoutTree* Tree() const { return fTree; }
  QFrame* pnlLeft = nullptr;
  QFrame* pnlRight = nullptr;
  QLabel* pnlTargetWatts = nullptr;
  QFrame* pnlRideControl = nullptr;
  QToolButton* spbRide = nullptr;
  QFrame* pnlScaleControl = nullptr;
  QLabel* pnlScaleCap = nullptr;
  QSlider* tbScaleWorkout = nullptr;
  QToolButton* spbResetScale = nullptr;
  QFrame* pnlGradeControl = nullptr;
  QLabel* pnlGradeControlCap = nullptr;
  QSlider* tbGrade = nullptr;
  QLabel* pnlGradeValue = nullptr;
  QFrame* shpAutoPower = nullptr;
  QToolButton* spbLinkToPower = nullptr;

 private:
  void BuildForm();
  void RefreshLabels();
  void RefreshRideButton();
  void ApplyErgLamp();
  void ApplyScaleBar();
  void OnWorkoutCompleted(const TqtnEventWorkoutCompleted& aEvent);

  IqtnWorkoutHost& fHost;
  std::unique_ptr<TqtnWorkoutRide> fRide;
  TfrmWorkoutTree* fTree = nullptr;
  TqtnWorkoutDisplay* fDisplay = nullptr;
  bool fSubscribed = false;
};

}  // namespace qtn

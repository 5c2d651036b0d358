/*
 * Connects the workout page to the process-wide application object and enters it in the main
 * window's page table. Every host call first looks up the application and throws
 * std::runtime_error when there is none. Registration installs one function-local static host
 * through qtnSetWorkoutHost and then registers TfrmWorkout under qtnPageWorkout.
 */
#include "pages/workout_ride/workout_app_host.h"

#include <stdexcept>

#include "app/core/application.h"
#include "app/core/ride_operations.h"
#include "app/framework/main_pages.h"
#include "pages/workout_ride/workout_page.h"
#include "ridedata/model/data_model.h"
#include "support/io/folders.h"

namespace qtn {

namespace {

class TqtnAppWorkoutHost final : public IqtnWorkoutHost {
 public:
  TqtnSharedSession& Sessions() override { return App().Sessions(); }
  TqtnDataUser CurrentUser() override { return App().MainData().User(); }
  void PublishUserChanged() override { App().PublishUserChanged(); }
  void WorkoutSave(std::int32_t aSession) override {
    TqtnApplication& app = App();
    // A fresh TqtnRideOperations helper is built over the application for each save.
    TqtnRideOperations(app).WorkoutSave(app.Sessions(), aSession);
  }
  std::filesystem::path WorkoutsFile() override { return App().Folders().GetWorkoutsFileName(); }

 private:
  // Without the application nothing can be saved: that is an error, never
  // a silent success.
  static TqtnApplication& App() {
    TqtnApplication* app = qtnApplication();
    if (app == nullptr) throw std::runtime_error("TfrmWorkout: no application");
    return *app;
  }
};

}  // namespace

void qtnRegisterWorkoutPage() {
  // The function-local static lives until the process ends, so the pointer given to
  // qtnSetWorkoutHost stays valid. A second call reuses the same object.
  static TqtnAppWorkoutHost host;
  qtnSetWorkoutHost(&host);
  qtnRegisterMainPage(qtnPageWorkout, TqtnMainPage{TqtnPageClass::Of<TfrmWorkout>(), {}, {}});
}

}  // namespace qtn

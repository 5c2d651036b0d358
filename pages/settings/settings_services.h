// What the settings page needs of the application, behind a small interface
// (the program's adapter over the application object, tests a fake), and
// the registry of the pages it opens as children: the calibration pages and
// the riders map belong to other areas and register their classes here at
// start-up.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/page_proto.h"
#include "app/update/update_operations.h"
#include "devices/ant/ant_config.h"
#include "network/update/update_session.h"

namespace qtn {

class TqtnMainData;
struct TqtnDataUser;

class IqtnSettingsServices {
 public:
  virtual ~IqtnSettingsServices() = default;
  virtual TqtnMainData& MainData() = 0;
  // The application's sub-page flag: the settings page shows a child page.
  virtual bool SubPage() const = 0;
  virtual void SetSubPage(bool aValue) = 0;
  // The registration flag (holds back the automatic update check).
  virtual void SetRegistering(bool aValue) = 0;
  virtual bool IsUpdateBusy() = 0;
  // Queues the registration, or says why nothing was queued: no update
  // service is configured, or the rider kept a pending program update from
  // being installed first.
  virtual TqtnRegistrationStart RegisterNickname(const TqtnRegisterGameNickRequest& aRequest) = 0;
  // When the user switch holds a pending old user-folder name: moves the
  // segment performances to aNewName and clears the switch state.
  virtual void ApplyPendingRename(const std::string& aNewName) = 0;
  virtual void RaceRestart() = 0;
  // The race client's connection status (0 off line .. 4 time-out).
  virtual std::uint8_t RaceStatus() = 0;
  // The largest rider id of the nickname table.
  virtual std::int32_t LargestRiderId() = 0;
  // Copies a sensor configuration's pairings and SRM offset into aUser.
  virtual void UserFromAntConfig(const yrn::TyrnAntConfigRec& aConfig, TqtnDataUser& aUser) = 0;
  // The developer-mode flag of the main window.
  virtual bool AdminFlag() const { return false; }
};

// The process-wide services (null until the program installs them).
IqtnSettingsServices* qtnSettingsServices();
void qtnSetSettingsServices(IqtnSettingsServices* aServices);

// What the settings page calls on the riders map when the main window
// leaves it.
class IqtnRidersMapPage {
 public:
  virtual ~IqtnRidersMapPage() = default;
  virtual void DeactivateMap() = 0;
};

// The child pages the settings page opens from other areas.
enum class TqtnSettingsChild { FecCalibration, KickrCalibration, RidersMap };
void qtnRegisterSettingsPage(TqtnSettingsChild aKind, TqtnPageClass aClass);
// A null class when nothing registered it.
TqtnPageClass qtnSettingsPage(TqtnSettingsChild aKind);

}  // namespace qtn

// The application's update operations over the update session: when a check
// may start, queuing one, judging the result, installing it (through the
// main window's shell for the page changes) and retrying after an error.
//
// Threads: UI thread only (the session's worker sets the flags read here).
// The install procedure runs the installation, signature checks included,
// on a thread of its own so that the window stays responsive; while it runs
// the operations count as busy (no check starts, the updates button shows
// its busy look), and the UI thread finishes it (FinishInstall, from the
// heartbeat): the catalogue reload, the race client's restart, the end of
// this process after a program update, the rider's message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/update/update_install.h"
#include "app/update/update_shell.h"
#include "network/update/update_session.h"

namespace qtn {

// How a nickname registration started (TqtnUpdateOperations::RegisterNickname).
enum class TqtnRegistrationStart {
  Queued,      // queued, at once or once the pending result is installed
  NotQueued,   // no service host, or an installation runs
  UpdateHeld,  // the pending program update was held back (BeforeProgramUpdate): nothing installed or queued
};

class TqtnUpdateOperations {
 public:
  struct TContext {
    TqtnNetworkUpdateSession* Session = nullptr;
    TqtnFolders* Folders = nullptr;
    // The running program; empty: /proc/self/exe.
    std::filesystem::path ProgramFile;
    // The update key; empty: qtnUpdatePublicKey (keys.ini).
    std::function<std::vector<std::uint8_t>()> PublicKey;
    // The running program's version; none: the build's.
    std::optional<yrn::TyrnVersionRec> ProgramVersion;
    // The service's download base and API address without scheme; empty:
    // from service.ini (empty there: no request starts).
    std::function<std::string()> DownloadBase;
    std::function<std::string()> ApiUrl;
    std::function<void()> ReloadCatalogue;  // TqtnRlvDir reload and ScanRideDirRoot
    std::function<void()> RestartRace;      // RaceRestart
    // Ends the process at once, without saving, after the new program has
    // started; empty: _exit(0).
    std::function<void()> EndProcessAtOnce;
    // UI thread, before an installation that holds a program update starts
    // (the install procedure, and a registration's installation): since the
    // process ends without saving once the new program runs, whatever must
    // outlive it is asked about and saved here. False: nothing is installed
    // and the result stays pending. Empty: nothing to save.
    std::function<bool()> BeforeProgramUpdate;
    // The application's update-check hold flag; empty: UpdateCheckHold alone.
    std::function<bool()> Hold;
    TqtnUpdateStepHook AfterStep;  // tests
  };

  explicit TqtnUpdateOperations(TContext aContext);
  // Waits for an installation that runs.
  ~TqtnUpdateOperations();
  TqtnUpdateOperations(const TqtnUpdateOperations&) = delete;
  TqtnUpdateOperations& operator=(const TqtnUpdateOperations&) = delete;

  // How an installation of the install procedure ended.
  struct TInstallOutcome {
    TqtnUpdateInstallResult Result;
    // Empty: it went through; otherwise the rider's message (a refusal or
    // a file error).
    std::string Error;
  };

  // No check starts while this or the context's Hold is set.
  bool UpdateCheckHold = false;

  // A request is queued or running, or an installation runs or waits to be
  // finished.
  bool IsUpdateBusy() const;
  // An installation of the install procedure runs or waits to be finished.
  bool Installing() const { return fInstall != nullptr; }
  // Not held, not busy and no result pending.
  bool UpdateCheckAllowed() const;
  // Not busy, a result pending and no error.
  bool UpdatesReady() const;
  bool SoftwareUpdateReady() const;
  // Not busy and the last request failed (the updates button offers a
  // retry).
  bool UpdateError() const;
  // Cancels the request and clears the results; nothing while an
  // installation runs.
  void CancelUpdates();
  // The full set the application asks for: program, packet-server list,
  // rides, videos.
  static constexpr std::uint8_t cFullCheck = cUpdateSoftware | cUpdateNetConfig | cUpdateRides | cUpdateVideos;
  // Sets the session's addresses and queues aBits; false (nothing queued)
  // unless UpdateCheckAllowed (every request clears the session's results,
  // so a result waiting to be installed holds requests back) or when no
  // service host is set.
  bool RequestNetworkUpdate(std::uint8_t aBits);
  // The session's downloaded flags.
  TqtnUpdateItems DownloadedItems() const;
  // Clears the session's results and installs aItems (update_install.h) on
  // the calling thread. When the new program started, ends this process at
  // once. Raises EqtnUpdateInstall while the install procedure's
  // installation runs.
  TqtnUpdateInstallResult InstallUpdates(const TqtnUpdateItems& aItems);
  // When a result is pending, installs it first (on the installation's
  // thread; the registration is queued when FinishInstall finishes it,
  // whatever its outcome); then sets the session's download base and API
  // address (the request fetches version.ini before it posts) and queues
  // the registration (and the nickname list). Says whether it was or will
  // be queued; nothing is when no service host is set, an installation runs,
  // or the context's BeforeProgramUpdate held back the pending program
  // update (which then stays pending).
  TqtnRegistrationStart RegisterNickname(const TqtnRegisterGameNickRequest& aRequest);
  // Sets the session's addresses and queues the nickname list. False when
  // nothing was queued (not UpdateCheckAllowed, no service host).
  bool RequestNicknameList();

  // The main window's install procedure (its updates button without an
  // error; the caller resets its periodic update counter first): before a
  // program update the context's BeforeProgramUpdate, then closes the page;
  // else opens the settings page; then starts installing the downloaded
  // items on the installation's thread and returns at once. False (nothing
  // started, the result still pending) while an installation runs or when
  // BeforeProgramUpdate said no.
  // aShell must outlive the installation's finish.
  bool RunInstallProcedure(IqtnUpdateShell& aShell);
  // UI thread, each heartbeat: when the installation's thread has ended,
  // finishes the installation here and returns how it ended; none while it
  // runs or when none was started. Finishing: after a new program started,
  // ends this process at once; otherwise (when it went through) reloads the
  // catalogue after rides or videos and restarts the race client after a
  // packet-server list; when a program update was downloaded but did not
  // start a new program because its package was missing, quits normally
  // (the install procedure's shell); then queues a registration that
  // waited. The caller shows Error; Missing and NotNewer tell what was not
  // installed.
  std::optional<TInstallOutcome> FinishInstall();
  // Tests: waits until the installation's thread has ended (true), at most
  // aLimit.
  bool WaitInstallEnded(std::chrono::milliseconds aLimit) const;
  // Retry after an error: cancels, queues the full check and returns at
  // once (the heartbeat shows the progress). False when nothing was queued.
  bool Retry();

 private:
  struct TInstall;
  TqtnUpdateInstallContext InstallContext() const;
  // Whether aItems may start installing: without a program update, yes;
  // with one, what the context's BeforeProgramUpdate answers (and no
  // installation started meanwhile).
  bool ProgramUpdateMayStart(const TqtnUpdateItems& aItems);
  // Clears the session's results and starts installing aItems on the
  // installation's thread.
  void StartInstall(const TqtnUpdateItems& aItems, IqtnUpdateShell* aShell);
  void QueueRegistration(const TqtnRegisterGameNickRequest& aRequest);
  // Gives the session the download base and the API address; false (nothing
  // set) without a download base, or without an API address when aNeedsApi.
  bool SetServiceAddresses(bool aNeedsApi);

  TContext fContext;
  // The installation of the install procedure, from its start until
  // FinishInstall.
  std::unique_ptr<TInstall> fInstall;
};

}  // namespace qtn

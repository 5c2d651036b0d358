#include "program/window/startup.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QSocketNotifier>
#include <QStyleFactory>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/framework/entry_guard.h"
#include "app/framework/message_sink.h"
#include "devices/ant/ant_network_key.h"
#include "program/window/main_window.h"
#include "render/video/video_frame_extractor.h"
#include "ridedata/catalogue/download_sources.h"
#include "ridedata/routes/rlv_data.h"
#include "ridedata/routes/route_file_key.h"
#include "support/crypto/program_keys.h"
#include "support/crypto/sha1.h"
#include "support/crypto/string_cipher.h"
#include "support/io/folders.h"
#include "support/platform/service_settings.h"
#include "support/platform/single_instance.h"
#include "support/text/format_settings.h"

namespace qtn {

namespace {

std::array<int, 2> gSignalPipe{-1, -1};

// The keys whose size the program relies on; a key of another size would
// fail later, where it is used (the others are checked there).
constexpr yrn::TyrnNeededKey kNeededKeys[] = {yrn::yrnStringCipherIvEntry, yrn::yrnAntNetworkKeyEntry,
                                               qtnRouteFileKeyEntry, qtnRouteFileIvEntry, qtnCatalogueKeyBaseEntry};

// What the rider can do about a settings file beside the program that
// cannot be used (aLine: the line at fault, 0 for the whole file).
std::string MendOrRemove(const std::filesystem::path& aFile, int aLine) {
  std::error_code lError;
  if (!std::filesystem::exists(aFile, lError))
    return "Start the program through scripts/run.sh: it puts the shipped one back.";
  return std::string(aLine > 0 ? "Mend that line, or remove the file" : "Mend the file, or remove it") +
         ":\nthe next start through scripts/run.sh puts the shipped one back.";
}

std::string KeyFileText(const yrn::TyrnFileProblem& aProblem) {
  return "The program cannot start: its key file\n" + aProblem.File.string() + "\n" + aProblem.Reason + ".\n\n" +
         MendOrRemove(aProblem.File, aProblem.Line);
}

std::string ServiceSettingsText(const yrn::TyrnFileProblem& aProblem) {
  return "The service settings file\n" + aProblem.File.string() + "\n" + aProblem.Reason +
         ".\n\nThe program runs with every outside service off (updates, nicknames, the race server, map "
         "tiles) until the file is mended.\n\n" +
         MendOrRemove(aProblem.File, aProblem.Line);
}

void OnSignal(int) {
  const char lByte = 1;
  if (gSignalPipe[1] >= 0) [[maybe_unused]] auto lWritten = ::write(gSignalPipe[1], &lByte, 1);
}

// SIGTERM and SIGINT become a close of the window on the UI thread.
class TSignalClose {
 public:
  explicit TSignalClose(QWidget& aWindow) {
    if (::pipe2(gSignalPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) return;
    fNotifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(fNotifier.get(), &QSocketNotifier::activated, &aWindow, [&aWindow] {
      char lBuffer[16];
      while (::read(gSignalPipe[0], lBuffer, sizeof lBuffer) > 0) {
      }
      aWindow.close();
    });
    struct sigaction lAction {};
    lAction.sa_handler = OnSignal;
    sigemptyset(&lAction.sa_mask);
    lAction.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &lAction, &fOldTerm);
    sigaction(SIGINT, &lAction, &fOldInt);
  }
  ~TSignalClose() {
    if (gSignalPipe[0] < 0) return;
    sigaction(SIGTERM, &fOldTerm, nullptr);
    sigaction(SIGINT, &fOldInt, nullptr);
    fNotifier.reset();
    ::close(gSignalPipe[0]);
    ::close(gSignalPipe[1]);
    gSignalPipe = {-1, -1};
  }
  TSignalClose(const TSignalClose&) = delete;
  TSignalClose& operator=(const TSignalClose&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> fNotifier;
  struct sigaction fOldTerm {};
  struct sigaction fOldInt {};
};

}  // namespace

std::filesystem::path qtnSingleInstanceSocket(const std::filesystem::path& aRuntime,
                                              const std::filesystem::path& aDataFolder) {
  std::error_code lError;
  std::filesystem::path lData = std::filesystem::weakly_canonical(aDataFolder, lError);
  if (lError) lData = std::filesystem::absolute(aDataFolder);
  return aRuntime / ("zelvo-" + yrn::yrnSha1Hex(lData.string()).substr(0, 16) + ".sock");
}

bool qtnIsAfterUpdateStart(const QStringList& aArguments) {
  return aArguments.size() == 1 && aArguments.front() == "after_update";
}

int qtnRunProgram(const std::filesystem::path& aProgramFolder, const QStringList& aArguments,
                  TqtnAppContext aContext, const TqtnStartupOptions& aOptions) {
  // QApplication has set the C library's locale from the environment: the
  // numbers go back to the program's own format before anything formats one.
  yrn::yrnInstallFormatSettings();

  // Without its keys the program can neither read routes nor reach the ANT
  // stick: a key file that cannot be used ends the start.
  if (const auto lProblem = yrn::yrnCheckProgramKeys(kNeededKeys)) {
    qtnMessageSink().ShowError(KeyFileText(*lProblem));
    return 1;
  }

  // The route conversion job; a file that fails is reported and skipped.
  try {
    for (const auto& lFailure : qtnRunRouteConversionJob(aProgramFolder / qtnRouteConversionJobName))
      std::fprintf(stderr, "Route conversion failed: %s: %s\n", lFailure.FileName.string().c_str(),
                   lFailure.Message.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Route conversion job failed: %s\n", e.what());
  }

  // Route videos need a decoder.
  if (!(aOptions.HasVideoDecoder ? aOptions.HasVideoDecoder() : yrn::yrnHasH264Decoder())) {
    qtnMessageSink().ShowError(qtnNoVideoDecoderText);
    return 1;
  }

  // The program folder and its data folder must be writable before
  // anything is built or locked in them.
  const std::filesystem::path lDataFolder = TqtnFolders::PortableDataDirectory(aProgramFolder);
  TqtnFolders::MakePortableDataDirectory(aProgramFolder);
  for (const std::filesystem::path& lFolder : {aProgramFolder, lDataFolder}) {
    if (TqtnFolders::CanWriteToDirectory(lFolder)) continue;
    QApplication::beep();
    qtnMessageSink().ShowError("Current directory: \r\n" + lFolder.string() +
                               "\r\nis not writeable, move program to a different folder");
    return 1;
  }

  // Single instance: one program per data folder. The notice from a later
  // start is handed to the window's heartbeat through an atomic.
  std::filesystem::path lInstanceFolder = aOptions.InstanceFolder;
  if (lInstanceFolder.empty()) {
    // The data folder's lock file may name the per-user folder: initialised
    // for this program folder.
    yrn::TyrnFolders lFolders;
    lFolders.Initialize(/*aPortable=*/true, aProgramFolder / "zelvo");
    lInstanceFolder = lFolders.SysPersonalTempFolder();
  }
  const yrn::TyrnInstancePlaces lPlaces{lDataFolder / qtnSingleInstanceLockName,
                                        qtnSingleInstanceSocket(lInstanceFolder, lDataFolder)};
  auto lRaiseRequested = std::make_shared<std::atomic<bool>>(false);
  auto lOnActivate = [lRaiseRequested] {
    lRaiseRequested->store(true);
    std::fprintf(stderr, "Another start asked for this window.\n");
  };
  std::unique_ptr<yrn::TyrnSingleInstance> lGuard;
  const auto lDeadline = std::chrono::steady_clock::now() +
                         (qtnIsAfterUpdateStart(aArguments) ? aOptions.AfterUpdateWait : std::chrono::milliseconds(0));
  for (;;) {
    lGuard = std::make_unique<yrn::TyrnSingleInstance>(lPlaces);
    if (!lGuard->CheckPreviousInstance(lOnActivate)) break;
    if (std::chrono::steady_clock::now() >= lDeadline) {
      std::fprintf(stderr, "Another instance runs on %s; it was asked to show its window.\n", lDataFolder.c_str());
      return 0;
    }
    lGuard.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  // The service settings, read once before any thread asks for one: a file
  // that cannot be used leaves every outside service off.
  if (const auto lProblem = yrn::yrnLoadServiceSettings())
    qtnMessageSink().ShowWarning("Zelvo", ServiceSettingsText(*lProblem));

  if (QStyle* lStyle = QStyleFactory::create("Fusion")) QApplication::setStyle(lStyle);
  // Errors of event handlers reach the rider through the message sink.
  qtnInstallEventErrorHook();
  int lStatus = 0;
  {
    // The window may free itself when it closes (deleted later); whatever
    // is left is freed here.
    QPointer<TfrmZelvo> lWindow = new TfrmZelvo(std::move(aContext));
    auto lSignals = std::make_unique<TSignalClose>(*lWindow);
    // The guard's notice reaches the window through its own atomic.
    QTimer lRelay;
    QObject::connect(&lRelay, &QTimer::timeout, lWindow.data(), [lWindow, lRaiseRequested] {
      if (lRaiseRequested->exchange(false) && lWindow) lWindow->RequestRaise();
    });
    lRelay.start(100);
    if (aOptions.OnWindow) aOptions.OnWindow(*lWindow);
    lWindow->show();
    lStatus = QApplication::exec();
    lRelay.stop();
    lSignals.reset();
    delete lWindow.data();
  }
  return lStatus;
}

}  // namespace qtn

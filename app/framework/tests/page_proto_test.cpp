// The page base, offscreen: page switches, first show, keys, close chain,
// heartbeat and busy query.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/framework/message_sink.h"
#include "app/framework/page_proto.h"
#include "app/framework/qt_ui_thread_sync.h"
#include "app/framework/testing/recording_message_sink.h"
#include "support/events/event_server.h"

namespace qtn {
namespace {

// The hook calls of every page, as "<page>.<hook>", in the order they ran. The fixture clears it,
// and the tests compare it against the exact expected sequence.
std::vector<std::string> gLog;

// A few passes of the event loop. Tests call it after a show so that the queued FirstShow and
// AfterFirstShow run.
void ServeQueued() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class TPing final : public yrn::TyrnEvent {};

// A page that logs each hook as "<name>.<hook>" and can be told to refuse,
// raise, handle keys or be busy.
class TTestPage : public TfrmProto {
 public:
  explicit TTestPage(std::string aName) : fName(std::move(aName)) {}

  std::string fName;
  bool fRefuseClose = false;
  bool fRaiseInInit = false;
  bool fBusy = false;
  int fHandleKey = 0;        // key code this page handles as key-down
  QChar fHandleChar;         // character it handles as key press
  int fHeartbeats = 0;
  int fCloseCalls = 0;

  // Returning true marks the key as handled, which stops the routing at this page. Any other key
  // goes to the base hook.
  bool PageKeyDown(int& aKey, Qt::KeyboardModifiers aShift) override {
    if (aKey == fHandleKey) {
      Log("KeyDown");
      return true;
    }
    return TfrmProto::PageKeyDown(aKey, aShift);
  }
  bool PageKeyPress(QChar aKey) override {
    // A null fHandleChar means that the page handles no character.
    if (!fHandleChar.isNull() && aKey == fHandleChar) {
      Log("KeyPress");
      return true;
    }
    return TfrmProto::PageKeyPress(aKey);
  }
  void InitPage(const QVariantList& aParams) override {
    // The first parameter is logged when there is one, so "A.InitPage:7" shows that the parameters
    // of ShowChild reached the page.
    Log("InitPage" + (aParams.isEmpty() ? std::string() : ":" + aParams.at(0).toString().toStdString()));
    if (fRaiseInInit) throw std::runtime_error("InitPage failed");
    TfrmProto::InitPage(aParams);
  }
  // These two only log and do not call the base hooks.
  void BeforeChildChange() override { Log("Before"); }
  void AfterChildChange() override { Log("After"); }
  // Logs whether the page is already visible when its first show runs. When an event server is set
  // it subscribes to TPing, which the close test uses to see the subscription go away.
  void FirstShow() override {
    Log(std::string("FirstShow") + (isVisible() ? ":visible" : ":hidden"));
    if (auto* lServer = yrn::yrnEventServer()) {
      lServer->Subscribe<TPing>(this, [this](const TPing&) { Log("Ping"); });
    }
  }
  void AfterFirstShow() override { Log("AfterFirstShow"); }
  // The base verdict is taken first and a refusal then overrides it; the log entry is written
  // either way.
  void CanClosePage(QObject* aSender, bool& aCanClose) override {
    TfrmProto::CanClosePage(aSender, aCanClose);
    if (fRefuseClose) aCanClose = false;
    Log("CanClose");
  }
  void ClosePage(QObject* aSender, TqtnCloseAction& aAction) override {
    ++fCloseCalls;
    Log("ClosePage");
    TfrmProto::ClosePage(aSender, aAction);
  }
  void Heartbeat(QObject* aSender) override {
    ++fHeartbeats;
    TfrmProto::Heartbeat(aSender);
  }
  bool IsBusy() override { return fBusy; }

 private:
  void Log(const std::string& aHook) { gLog.push_back(fName + "." + aHook); }
};

// Page classes with their own exact types.
class TPageA final : public TTestPage {
 public:
  TPageA() : TTestPage("A") {}
};
class TPageB final : public TTestPage {
 public:
  TPageB() : TTestPage("B") {}
};
// A page whose InitPage runs the root's heartbeat, as a timer inside a
// switch would.
TfrmProto* gBeatRoot = nullptr;
// Its InitPage beats the root's heart while the switch is still running, and it logs nothing of
// its own.
class TBeating final : public TTestPage {
 public:
  TBeating() : TTestPage("Beat") {}
  void InitPage(const QVariantList&) override { gBeatRoot->Heartbeat(gBeatRoot); }
};
class TPageRaising final : public TTestPage {
 public:
  TPageRaising() : TTestPage("R") { fRaiseInInit = true; }
};

// The root holds fHost, where child pages go, and fSide, a control a switch can hide. It is shown
// and served so that its own first show is done, then the log is cleared so each test sees only
// its own hooks.
struct TPageFixture : ::testing::Test {
  TPageFixture() {
    gLog.clear();
    fRoot = new TTestPage("Root");
    fRoot->SetRoot(true);
    auto* lLayout = new QVBoxLayout(fRoot);
    fHost = new QWidget(fRoot);
    fSide = new QWidget(fRoot);
    lLayout->addWidget(fHost);
    lLayout->addWidget(fSide);
    fRoot->resize(640, 480);
    fRoot->show();
    ServeQueued();
    gLog.clear();
  }
  // qtnFreePage runs ClosePage for the root and for the pages it shows that were never closed,
  // before it frees them.
  ~TPageFixture() override { qtnFreePage(fRoot); }

  std::shared_ptr<test::TqtnRecordingMessageSink> fSink = std::make_shared<test::TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fScope{fSink};
  TTestPage* fRoot;
  QWidget* fHost;
  QWidget* fSide;
};

// Right after ShowChild the page is visible but not ready, and its first-show hooks have not run.
// They run only once the queued calls are served; after that the page is ready and no switch
// counts as running.
TEST_F(TPageFixture, FirstSwitchRunsTheHooksInOrderAndTheFirstShowAfterTheShow) {
  TPageA* lPage = fRoot->ShowChild<TPageA>(fHost, {fSide}, {7});
  ASSERT_NE(lPage, nullptr);
  EXPECT_EQ(fRoot->ChildPage(), lPage);
  EXPECT_TRUE(fRoot->ChildCreated());
  EXPECT_EQ(lPage->HostPage(), fRoot);
  EXPECT_TRUE(lPage->isVisible());
  EXPECT_FALSE(fSide->isVisible());
  EXPECT_FALSE(lPage->IsReady());
  EXPECT_EQ(gLog, (std::vector<std::string>{"Root.Before", "A.InitPage:7", "Root.After"}));
  ServeQueued();
  EXPECT_EQ(gLog, (std::vector<std::string>{"Root.Before", "A.InitPage:7", "Root.After",
                                            "A.FirstShow:visible", "A.AfterFirstShow"}));
  EXPECT_TRUE(lPage->IsReady());
  EXPECT_FALSE(qtnChildSwitchInProgress());
}

// A call queued before the switch runs before FirstShow, so the first show is queued behind it and
// is not run inline.
TEST_F(TPageFixture, FirstShowRunsAfterCallsQueuedBeforeTheShow) {
  QMetaObject::invokeMethod(qApp, [] { gLog.push_back("queued earlier"); }, Qt::QueuedConnection);
  fRoot->ShowChild<TPageA>(fHost);
  ServeQueued();
  EXPECT_EQ(gLog, (std::vector<std::string>{"Root.Before", "A.InitPage", "Root.After",
                                            "queued earlier", "A.FirstShow:visible", "A.AfterFirstShow"}));
}

// The Part's edge cases and the refusing child, as one table over a root
// that shows page A first.
struct TSwitchCase {
  const char* fName;
  std::function<TfrmProto*(TPageFixture&)> fAct;
  bool fReturnsPage;
  const char* fChildAfter;  // "A", "B" or "" (none)
  std::vector<std::string> fLog;
};

TEST_F(TPageFixture, SwitchTable) {
  const TSwitchCase lCases[] = {
      {"same class: nothing recreated, hooks once each",
       [](TPageFixture& f) { return f.fRoot->ShowChild<TPageA>(f.fHost); }, false, "A",
       {"Root.Before", "Root.After"}},
      {"null class: the child closes, nothing replaces it",
       [](TPageFixture& f) { return f.fRoot->ShowChild(TqtnPageClass{}, f.fHost, {}, {}); }, false, "",
       {"Root.Before", "A.CanClose", "A.ClosePage", "Root.After"}},
      {"another class: the old child closes and is freed at once",
       [](TPageFixture& f) { return f.fRoot->ShowChild<TPageB>(f.fHost); }, true, "B",
       {"Root.Before", "A.CanClose", "A.ClosePage", "B.InitPage", "Root.After"}},
      {"a child that refuses stays; null; after hooks run",
       [](TPageFixture& f) {
         static_cast<TTestPage*>(f.fRoot->ChildPage())->fRefuseClose = true;
         return f.fRoot->ShowChild<TPageB>(f.fHost);
       },
       false, "A", {"Root.Before", "A.CanClose", "Root.After"}},
  };
  // Each case starts from a fresh A child: any earlier child is freed, A is shown and served, and
  // the log is cleared. For cases that leave no A, the QPointer shows that A was deleted within
  // the call itself.
  for (const TSwitchCase& c : lCases) {
    SCOPED_TRACE(c.fName);
    if (fRoot->ChildPage()) qtnFreePage(fRoot->ChildPage());
    TPageA* lFirst = fRoot->ShowChild<TPageA>(fHost);
    ASSERT_NE(lFirst, nullptr);
    ServeQueued();
    QPointer<TfrmProto> lWatch(lFirst);
    gLog.clear();
    TfrmProto* lResult = c.fAct(*this);
    EXPECT_EQ(lResult != nullptr, c.fReturnsPage);
    const std::string lChild = fRoot->ChildPage() ? static_cast<TTestPage*>(fRoot->ChildPage())->fName : "";
    EXPECT_EQ(lChild, c.fChildAfter);
    EXPECT_EQ(gLog, c.fLog);
    EXPECT_FALSE(qtnChildSwitchInProgress());
    if (std::string(c.fChildAfter) != "A") {
      EXPECT_TRUE(lWatch.isNull()) << "freed at once";
    }
    if (fRoot->ChildPage()) static_cast<TTestPage*>(fRoot->ChildPage())->fRefuseClose = false;
  }
}

// The exception passes out of ShowChild. No child remains, fSide is visible to the root again, and
// the root's after hook ran exactly once.
TEST_F(TPageFixture, InitPageThatRaisesLowersTheCounterRunsTheAfterHooksOnceAndPassesOn) {
  EXPECT_THROW(fRoot->ShowChild<TPageRaising>(fHost, {fSide}), std::runtime_error);
  EXPECT_FALSE(qtnChildSwitchInProgress());
  EXPECT_EQ(fRoot->ChildPage(), nullptr);
  EXPECT_TRUE(fSide->isVisibleTo(fRoot));
  EXPECT_EQ(gLog, (std::vector<std::string>{"Root.Before", "R.InitPage", "Root.After"}));
}

// A switch on the nested page A runs the before hooks of A and then of the root, and the after
// hooks in the same order. From B, GetRootForm reaches fRoot through A.
TEST_F(TPageFixture, NestedSwitchRunsTheHooksOnTheHostAndOnTheRoot) {
  TPageA* lA = fRoot->ShowChild<TPageA>(fHost);
  auto* lInner = new QWidget(lA);
  gLog.clear();
  ASSERT_NE(lA->ShowChild<TPageB>(lInner), nullptr);
  EXPECT_EQ(gLog, (std::vector<std::string>{"A.Before", "Root.Before", "B.InitPage", "A.After", "Root.After"}));
  EXPECT_EQ(lA->ChildPage()->GetRootForm(), fRoot);
}

// A's ClosePage runs before B's, so B is still whole while its host's hook runs. The root's child
// pointer then reads null and ChildCreated is false.
TEST_F(TPageFixture, APageFreedWithoutClosingGetsItsClosePageOnce) {
  TPageA* lA = fRoot->ShowChild<TPageA>(fHost);
  auto* lInner = new QWidget(lA);
  lA->ShowChild<TPageB>(lInner);
  ServeQueued();
  gLog.clear();
  // The host goes first: its child is still whole when its hook runs.
  qtnFreePage(lA);
  EXPECT_EQ(gLog, (std::vector<std::string>{"A.ClosePage", "B.ClosePage"}));
  EXPECT_EQ(fRoot->ChildPage(), nullptr);
  EXPECT_FALSE(fRoot->ChildCreated());
}

// close() runs the close query and ClosePage once each and shows fSide again at once. The page
// itself goes by deferred delete, which the test sends explicitly before checking.
TEST_F(TPageFixture, ClosingThePageRunsItsCloseOnceAndFreesItLater) {
  TPageA* lA = fRoot->ShowChild<TPageA>(fHost, {fSide});
  QPointer<TfrmProto> lWatch(lA);
  ServeQueued();
  gLog.clear();
  EXPECT_TRUE(lA->close());
  EXPECT_TRUE(fSide->isVisibleTo(fRoot));
  ServeQueued();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(lWatch.isNull());
  EXPECT_EQ(gLog, (std::vector<std::string>{"A.CanClose", "A.ClosePage"}));
}

// B refuses, so A's close() returns false and only B was asked: A's own CanClosePage never ran.
TEST_F(TPageFixture, TheCloseQueryAsksTheChildFirst) {
  TPageA* lA = fRoot->ShowChild<TPageA>(fHost);
  auto* lInner = new QWidget(lA);
  auto* lB = static_cast<TTestPage*>(lA->ShowChild<TPageB>(lInner));
  lB->fRefuseClose = true;
  gLog.clear();
  EXPECT_FALSE(lA->close());
  EXPECT_EQ(gLog, (std::vector<std::string>{"B.CanClose"}));
  lB->fRefuseClose = false;
}

// Uses a real event server with the Qt UI-thread sync. The first ping reaches A. Closing A removes
// its subscription, so a ping queued before the close and one posted after it both reach no
// handler, and no owner is left.
TEST_F(TPageFixture, AnEventPostedAfterThePageClosedReachesNoneOfItsHandlers) {
  auto lSync = std::make_shared<TqtnQtUiThreadSync>();
  yrn::TyrnEventServerMainThread lServer(lSync);
  yrn::yrnSetEventServer(&lServer);
  TPageA* lA = fRoot->ShowChild<TPageA>(fHost);
  ServeQueued();  // FirstShow subscribes
  lServer.Post(std::make_shared<TPing>());
  const QDeadlineTimer lWatchdog(5000);
  while (std::count(gLog.begin(), gLog.end(), "A.Ping") == 0 && !lWatchdog.hasExpired()) {
    QCoreApplication::processEvents();
  }
  ASSERT_EQ(std::count(gLog.begin(), gLog.end(), "A.Ping"), 1);
  lServer.Post(std::make_shared<TPing>());  // queued, not yet delivered
  EXPECT_TRUE(lA->close());
  lServer.Post(std::make_shared<TPing>());
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "A.Ping"), 1);
  EXPECT_EQ(lServer.OwnerCount(), 0);
  yrn::yrnSetEventServer(nullptr);
}

// Keys: sent to the root's window as the window system would, so that they
// pass the root's filter before the focused control.
struct TKeyCase {
  const char* fName;
  int fChildKey;
  int fParentKey;
  Qt::Key fPressed;
  std::vector<std::string> fLog;
};

TEST_F(TPageFixture, KeysReachTheChildFirstAndAHandledKeyNeverTheParent) {
  TPageA* lA = fRoot->ShowChild<TPageA>(fHost);
  auto* lInner = new QWidget(lA);
  auto* lB = static_cast<TTestPage*>(lA->ShowChild<TPageB>(lInner));
  ServeQueued();
  const TKeyCase lCases[] = {
      {"handled by the deepest page", Qt::Key_F5, Qt::Key_F5, Qt::Key_F5, {"B.KeyDown"}},
      {"passed up to the host", 0, Qt::Key_F6, Qt::Key_F6, {"A.KeyDown"}},
      {"a dialog key, before focus handling", Qt::Key_Tab, 0, Qt::Key_Tab, {"B.KeyDown"}},
  };
  for (const TKeyCase& c : lCases) {
    SCOPED_TRACE(c.fName);
    lB->fHandleKey = c.fChildKey;
    static_cast<TTestPage*>(lA)->fHandleKey = c.fParentKey;
    gLog.clear();
    // Keys go to the root's window handle, so they pass the root's application-wide filter before
    // any focused control. F5 is handled by B alone, F6 falls through to A, and Tab is taken by B
    // before focus handling moves it.
    QTest::keyPress(fRoot->windowHandle(), c.fPressed);
    EXPECT_EQ(gLog, c.fLog);
    QTest::keyRelease(fRoot->windowHandle(), c.fPressed);
  }
}

// No key-down hook takes X, so it goes on to A's PageKeyPress, which handles it and keeps it from
// the focused line edit. Y is handled by no page and is typed into the edit.
TEST_F(TPageFixture, CharactersGoToKeyPressWhenNoKeyDownHookTookTheKey) {
  TPageA* lA = fRoot->ShowChild<TPageA>(fHost);
  auto* lEdit = new QLineEdit(fSide);
  lEdit->show();
  fRoot->activateWindow();
  lEdit->setFocus();
  ServeQueued();
  static_cast<TTestPage*>(lA)->fHandleChar = QChar('x');
  gLog.clear();
  QTest::keyClick(fRoot->windowHandle(), Qt::Key_X, Qt::NoModifier);
  QTest::keyClick(fRoot->windowHandle(), Qt::Key_Y, Qt::NoModifier);
  EXPECT_EQ(gLog, (std::vector<std::string>{"A.KeyPress"}));
  EXPECT_EQ(lEdit->text(), "y");  // the handled key never reached the control
}

// The heartbeat is forwarded only to a ready child: before serving, A is not ready and counts 0.
// Inside TBeating's InitPage the root's heartbeat does not reach A, because a switch is running,
// so A's count stays at 1.
TEST_F(TPageFixture, HeartbeatReachesReadyChildrenAndNoneDuringASwitch) {
  TPageA* lA = fRoot->ShowChild<TPageA>(fHost);
  fRoot->Heartbeat(fRoot);
  EXPECT_EQ(static_cast<TTestPage*>(lA)->fHeartbeats, 0);  // not ready yet
  ServeQueued();
  fRoot->Heartbeat(fRoot);
  EXPECT_EQ(static_cast<TTestPage*>(lA)->fHeartbeats, 1);

  // A page whose InitPage beats the root's heart: the switch is running.
  gBeatRoot = fRoot;
  auto* lInner = new QWidget(lA);
  lA->ShowChild(TqtnPageClass::Of<TBeating>(), lInner, {}, {});
  EXPECT_EQ(static_cast<TTestPage*>(lA)->fHeartbeats, 1);
}

// qtnPageIsBusy asks only direct child pages. lNested sits under fHost, so its busy flag shows for
// fHost but not for fRoot until lDirect, a direct child, is busy too. Both are freed explicitly at
// the end.
TEST_F(TPageFixture, BusyIsAskedOfThePageAndOfItsDirectChildPages) {
  auto* lDirect = new TPageA();
  lDirect->setParent(fRoot);
  auto* lNested = new TPageB();
  lNested->setParent(fHost);  // not a direct child of the root
  EXPECT_FALSE(qtnPageIsBusy(fRoot));
  lNested->fBusy = true;
  EXPECT_FALSE(qtnPageIsBusy(fRoot));
  EXPECT_TRUE(qtnPageIsBusy(fHost));
  lDirect->fBusy = true;
  EXPECT_TRUE(qtnPageIsBusy(fRoot));
  qtnFreePage(lDirect);
  qtnFreePage(lNested);
}

}  // namespace
}  // namespace qtn

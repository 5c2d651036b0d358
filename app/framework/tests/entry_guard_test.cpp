// The guard around Qt entry points and the bus's error hook: every
// exception ends as one error box in the message sink, and the event loop
// goes on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <memory>
#include <stdexcept>
#include <thread>

#include "app/framework/entry_guard.h"
#include "app/framework/message_sink.h"
#include "app/framework/testing/recording_message_sink.h"
#include "support/events/event.h"

namespace qtn {
namespace {

using test::TqtnRecordingMessageSink;

// Members are built in declaration order, so the recording sink exists before fScope installs it;
// each test then sees its error boxes as texts in fSink and shows nothing on screen.
struct TGuardFixture : ::testing::Test {
  std::shared_ptr<TqtnRecordingMessageSink> fSink = std::make_shared<TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fScope{fSink};
};

// With an interval of 0 the timer fires on each pass of the loop. Only the first tick throws, so
// reaching three ticks shows that the loop went on after the guarded slot raised, and the sink
// holds exactly that one text.
TEST_F(TGuardFixture, ThrowingTimerSlotShowsOneErrorBoxAndTheLoopGoesOn) {
  QTimer lTimer;
  lTimer.setInterval(0);
  int lTicks = 0;
  QObject::connect(&lTimer, &QTimer::timeout, &lTimer, qtnGuarded("test.Tick", [&] {
                     ++lTicks;
                     if (lTicks == 1) throw std::runtime_error("TTest.Tick: broken");
                   }));
  lTimer.start();
  // The watchdog makes a loop that stops ticking fail the expectation below instead of hanging the
  // test.
  const QDeadlineTimer lWatchdog(5000);
  while (lTicks < 3 && !lWatchdog.hasExpired()) QCoreApplication::processEvents();
  lTimer.stop();
  EXPECT_GE(lTicks, 3);
  EXPECT_EQ(fSink->Texts(), (std::vector<std::string>{"TTest.Tick: broken"}));
}

// The table covers three cases: a call that returns gives true and no box; a std::exception gives
// false and its what() text; a thrown int, which is no exception class, gives false and "Unknown
// error".
TEST_F(TGuardFixture, GuardedCallReportsWhatRaisedAndReturnsFalse) {
  struct TCase {
    std::function<void()> fCall;
    bool fResult;
    std::vector<std::string> fTexts;
  };
  const TCase lCases[] = {
      {[] {}, true, {}},
      {[] { throw std::logic_error("plain"); }, false, {"plain"}},
      {[] { throw 42; }, false, {"Unknown error"}},
  };
  for (const TCase& c : lCases) {
    // The sink is cleared for each case, so the texts compared come from that call alone.
    fSink->fMessages.clear();
    EXPECT_EQ(qtnGuardedCall("test", c.fCall), c.fResult);
    EXPECT_EQ(fSink->Texts(), c.fTexts);
  }
}

// The wrapper returned by qtnGuarded is called directly with 7, which shows that the arguments a
// signal would carry reach the wrapped lambda.
TEST_F(TGuardFixture, SignalArgumentsReachTheGuardedFunction) {
  QTimer lTimer;
  int lSeen = -1;
  auto lSlot = qtnGuarded("test.Args", [&](int aValue) { lSeen = aValue; });
  lSlot(7);
  EXPECT_EQ(lSeen, 7);
}

// On the UI thread the hook reports at once: the text is in the sink as soon as the report
// returns. The hook is reset to null at the end so later tests start without it.
TEST_F(TGuardFixture, BusErrorOnTheUiThreadShowsAtOnce) {
  qtnInstallEventErrorHook();
  yrn::yrnReportEventError("TyrnEventSubscriber.Dispatch",
                           std::make_exception_ptr(std::runtime_error("handler failed")));
  EXPECT_EQ(fSink->Texts(), (std::vector<std::string>{"handler failed"}));
  yrn::yrnSetEventErrorHook(nullptr);
}

// The worker reports two errors and is joined before the check. The sink is still empty, so
// reports from another thread are handed over and shown only once the UI thread serves its events,
// in the order they were reported.
TEST_F(TGuardFixture, BusErrorsFromAWorkerAreShownOnTheUiThreadInOrder) {
  qtnInstallEventErrorHook();
  std::thread([] {
    for (const char* lText : {"first", "second"}) {
      yrn::yrnReportEventError("worker", std::make_exception_ptr(std::runtime_error(lText)));
    }
  }).join();
  EXPECT_TRUE(fSink->fMessages.empty());  // not on the worker
  const QDeadlineTimer lWatchdog(5000);
  while (fSink->fMessages.size() < 2 && !lWatchdog.hasExpired()) QCoreApplication::processEvents();
  EXPECT_EQ(fSink->Texts(), (std::vector<std::string>{"first", "second"}));
  yrn::yrnSetEventErrorHook(nullptr);
}

// While the inner scope lives, the question (answered false by its preset) and the information
// both go to the inner sink. Once that scope ends, the outer sink receives again.
TEST(MessageSink, SwappingPutsThePreviousSinkBack) {
  auto lOuter = std::make_shared<TqtnRecordingMessageSink>();
  TqtnScopedMessageSink lOuterScope(lOuter);
  {
    auto lInner = std::make_shared<TqtnRecordingMessageSink>();
    lInner->fAnswer = false;
    TqtnScopedMessageSink lInnerScope(lInner);
    EXPECT_FALSE(qtnMessageSink().AskQuestion("Sure?"));
    qtnMessageSink().ShowInformation("inner");
    EXPECT_EQ(lInner->Texts(), (std::vector<std::string>{"Sure?", "inner"}));
  }
  qtnMessageSink().ShowError("outer");
  EXPECT_EQ(lOuter->Texts(), (std::vector<std::string>{"outer"}));
}

}  // namespace
}  // namespace qtn

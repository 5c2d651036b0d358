/*
 * Implements the base page. A page hosts at most one child page at a time: ShowChild builds it
 * from a page class and places it in a host control, after closing and deleting the previous
 * child. A root page installs itself as an application-wide event filter and routes its window's
 * key events down the child chain, deepest child first. The first-show hooks run once through a
 * queued call. Closing asks QueryClose down the chain and then runs RunCloseHandler, while a page
 * destroyed without closing still gets ClosePage through RunDestroyHandler. A process-wide counter
 * marks child switches in progress so that heartbeats skip them.
 */
#include "app/framework/page_proto.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLayout>
#include <QMetaObject>
#include <QWindow>

#include <atomic>

#include "app/framework/entry_guard.h"
#include "support/events/event_server.h"

namespace qtn {

namespace {

// Counts ShowChild calls under way across all pages, and nested switches add up; Heartbeat returns
// early while it is above zero.
std::atomic<int> gChildSwitches{0};

// Tab, arrows, Enter and Esc: the keys Qt's focus handling and default
// buttons take; pages see them only as key-down.
bool IsDialogKey(int aKey) {
  switch (aKey) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      return true;
    default:
      return false;
  }
}

// Lowers the page-switch counter once and runs the after-change hooks,
// however ShowChild ends.
// An after-change hook that raises shows its error box (an exception may be
// on its way already).
class TSwitchEnd {
 public:
  TSwitchEnd(TfrmProto& aPage, TfrmProto* aRoot) : fPage(aPage), fRoot(aRoot) {}
  // The destructor runs on every return and on the rethrow from InitPage, so the counter always
  // drops by exactly one; the root's hook is skipped when this page is the root, so no page gets
  // it twice.
  ~TSwitchEnd() {
    gChildSwitches.fetch_sub(1);
    qtnGuardedCall("TfrmProto.AfterChildChange", [this] {
      fPage.AfterChildChange();
      if (fRoot != nullptr && fRoot != &fPage) fRoot->AfterChildChange();
    });
  }

 private:
  TfrmProto& fPage;
  TfrmProto* fRoot;
};

}  // namespace

TfrmProto::TfrmProto(QWidget* aParent) : QWidget(aParent) {}

TfrmProto::~TfrmProto() {
  // Only a root installed the filter (SetRoot), so only a root removes it.
  if (fRoot && qApp != nullptr) qApp->removeEventFilter(this);
  // Pages shown by this one are still whole here (Qt deletes child widgets
  // after this destructor): a page that was never closed gets its
  // ClosePage now, with its own override.
  CloseHostedPages();
}

void TfrmProto::CloseHostedPages() {
  // findChildren searches all descendants, but only pages whose fHost is this one are closed here;
  // RunDestroyHandler skips any that were closed already.
  const QList<TfrmProto*> lPages = findChildren<TfrmProto*>();
  for (TfrmProto* lPage : lPages) {
    if (lPage->fHost == this) lPage->RunDestroyHandler();
  }
}

// ---- child pages -----------------------------------------------------------

TfrmProto* TfrmProto::ShowChild(const TqtnPageClass& aClass, QWidget* aHostControl,
                                const QList<QWidget*>& aHideControls, const QVariantList& aParams) {
  // Raised before any hook runs so heartbeats pause for the whole switch; lEnd lowers it on every
  // exit path.
  gChildSwitches.fetch_add(1);
  TfrmProto* lRoot = GetRootForm();
  TSwitchEnd lEnd(*this, lRoot);
  BeforeChildChange();
  if (lRoot != this) lRoot->BeforeChildChange();

  if (fChild) {
    // The same exact class is already shown: nothing changes and nullptr is returned, yet the
    // before-change hooks above and the after-change hooks in lEnd still run.
    if (!aClass.IsNull() && typeid(*fChild) == *aClass.fType) return nullptr;
    TfrmProto* lOld = fChild;
    // Tells the child's closeEvent not to call deleteLater, because it is deleted right below; a
    // refused close clears the flag again.
    lOld->fDeletingSynchronously = true;
    if (!lOld->close()) {
      lOld->fDeletingSynchronously = false;
      return nullptr;  // the child refused: it stays
    }
    delete lOld;  // at once; the removal clears fChild
    fChild = nullptr;
    fChildCreated = false;
  }
  // A null class only closes the current child.
  if (aClass.IsNull()) return nullptr;

  TfrmProto* lPage = aClass.fCreate();
  fChild = lPage;  // cleared by itself when the page is freed
  fChildCreated = true;
  for (QWidget* lControl : aHideControls) {
    if (lControl == nullptr) continue;
    // Recorded on the new page so its RunCloseHandler, or the InitPage failure path, shows them
    // again.
    lPage->fHiddenControls.append(lControl);
    lControl->hide();
  }
  try {
    lPage->InitPage(aParams);
  } catch (...) {
    // Never shown and never initialised: freed without hooks, the hidden
    // controls back.
    lPage->fClosed = true;
    for (const auto& lControl : lPage->fHiddenControls) {
      if (lControl) lControl->show();
    }
    delete lPage;
    fChild = nullptr;
    fChildCreated = false;
    // Rethrown after cleanup; lEnd still lowers the counter and runs the after-change hooks.
    throw;
  }
  // Set only after InitPage succeeded; GetRootForm and the host's CloseHostedPages follow this
  // link.
  lPage->fHost = this;
  // Embedded as a plain frameless child widget rather than a top-level window.
  lPage->setWindowFlags(Qt::Widget | Qt::FramelessWindowHint);
  lPage->setParent(aHostControl);
  if (aHostControl != nullptr) {
    // Sized to the host's content area at once; the layout keeps it filling the area afterwards.
    lPage->setGeometry(aHostControl->contentsRect());
    QLayout* lLayout = aHostControl->layout();
    // A host control without a layout gets a zero-margin, zero-spacing grid so the page fills it.
    if (lLayout == nullptr) {
      auto* lGrid = new QGridLayout(aHostControl);
      lGrid->setContentsMargins(0, 0, 0, 0);
      lGrid->setSpacing(0);
      lLayout = lGrid;
    }
    lLayout->addWidget(lPage);
  }
  lPage->show();
  return lPage;
}

TfrmProto* TfrmProto::GetRootForm() {
  TfrmProto* lPage = this;
  while (!lPage->fRoot && lPage->fHost != nullptr) lPage = lPage->fHost;
  return lPage;
}

void TfrmProto::SetRoot(bool aRoot) {
  if (aRoot == fRoot) return;
  fRoot = aRoot;
  if (fRoot) {
    // A filter on qApp sees every object's events; eventFilter narrows them to this root's window
    // key events.
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
  }
}

// ---- first show ----------------------------------------------------------

void TfrmProto::showEvent(QShowEvent* aEvent) {
  QWidget::showEvent(aEvent);
  // The hooks are posted once per page, however often the page is hidden and shown again.
  if (fFirstShowPosted) return;
  fFirstShowPosted = true;
  // Queued: runs after the show and after everything queued before it.
  QMetaObject::invokeMethod(this, [this] { qtnGuardedCall("TfrmProto.FirstShow", [this] { RunFirstShow(); }); },
                            Qt::QueuedConnection);
}

void TfrmProto::RunFirstShow() {
  // A page closed before the queued call arrives gets no first-show hooks and never becomes ready,
  // so its host never sends it heartbeats.
  if (fClosed) return;
  FirstShow();
  AfterFirstShow();
  fReady = true;
}

// ---- keys ------------------------------------------------------------------

bool TfrmProto::RouteKeyDown(int& aKey, Qt::KeyboardModifiers aShift) {
  // The deepest child gets the first chance, and a parent sees the key only when every page below
  // declined; aKey is passed by reference, so a child may change the key its parent then sees.
  if (fChild && fChild->RouteKeyDown(aKey, aShift)) return true;
  return PageKeyDown(aKey, aShift);
}

bool TfrmProto::RouteKeyUp(int& aKey, Qt::KeyboardModifiers aShift) {
  if (fChild && fChild->RouteKeyUp(aKey, aShift)) return true;
  return PageKeyUp(aKey, aShift);
}

bool TfrmProto::RouteKeyPress(QChar aKey) {
  if (fChild && fChild->RouteKeyPress(aKey)) return true;
  return PageKeyPress(aKey);
}

bool TfrmProto::RouteKeyEvent(QKeyEvent* aEvent) {
  int lKey = aEvent->key();
  const Qt::KeyboardModifiers lShift = aEvent->modifiers();
  // A release goes only to the key-up chain.
  if (aEvent->type() == QEvent::KeyRelease) return RouteKeyUp(lKey, lShift);
  if (RouteKeyDown(lKey, lShift)) return true;
  // When key-down declines a dialog key, it is left to Qt's focus handling and default buttons and
  // never becomes a key-press character.
  if (IsDialogKey(aEvent->key())) return false;
  const QString lText = aEvent->text();
  // Only a printable first character reaches the key-press chain; a control character or an empty
  // text returns false.
  return !lText.isEmpty() && lText.at(0).isPrint() && RouteKeyPress(lText.at(0));
}

bool TfrmProto::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // The key events of the root's window, seen once each where the window
  // system hands them in (before the focused control and Qt's focus
  // handling).
  if (fRoot && (aEvent->type() == QEvent::KeyPress || aEvent->type() == QEvent::KeyRelease) &&
      aWatched == windowHandle() && windowHandle() != nullptr) {
    bool lHandled = false;
    qtnGuardedCall("TfrmProto.KeyHook",
                   [&] { lHandled = RouteKeyEvent(static_cast<QKeyEvent*>(aEvent)); });
    // A handled event is consumed, so the focused control never receives it; an exception inside
    // the routing leaves it unhandled.
    if (lHandled) return true;
  }
  return QWidget::eventFilter(aWatched, aEvent);
}

// ---- close -----------------------------------------------------------------

bool TfrmProto::QueryClose(QObject* aSender) {
  bool lCanClose = true;
  // The child is asked first, with this page as the sender; if the child refuses, this page's
  // CanClosePage is not called.
  if (fChild) lCanClose = fChild->QueryClose(this);
  if (lCanClose) CanClosePage(aSender, lCanClose);
  if (lCanClose) {
    // Only a page that is not root drops its event-bus subscriptions once the close is agreed.
    if (!fRoot) {
      if (auto* lServer = yrn::yrnEventServer()) lServer->Unsubscribe(this);
    }
    // Cleared before the close handler runs, so the host's heartbeats stop reaching this page.
    fReady = false;
  }
  return lCanClose;
}

TqtnCloseAction TfrmProto::RunCloseHandler(QObject* aSender) {
  fReady = false;
  TqtnCloseAction lAction = TqtnCloseAction::Free;
  fClosed = true;
  // ClosePage may change lAction; left as it is, the page is freed after the close.
  ClosePage(aSender, lAction);
  fChild = nullptr;  // forget the child: it goes with this page
  for (const auto& lControl : fHiddenControls) {
    if (lControl) lControl->show();
  }
  fHiddenControls.clear();
  return lAction;
}

void TfrmProto::RunDestroyHandler() {
  // ClosePage runs at most once per page; errors are shown rather than thrown because this is
  // called from destructors.
  if (fClosed) return;
  fClosed = true;
  TqtnCloseAction lAction = TqtnCloseAction::Free;
  qtnGuardedCall("TfrmProto.ClosePage", [&] { ClosePage(this, lAction); });
}

void TfrmProto::closeEvent(QCloseEvent* aEvent) {
  // A page that was already closed accepts again without running any hook.
  if (fClosed) {
    aEvent->accept();
    return;
  }
  bool lCanClose = false;
  TqtnCloseAction lAction = TqtnCloseAction::Hide;
  const bool lOk = qtnGuardedCall("TfrmProto.Close", [&] {
    lCanClose = QueryClose(this);
    if (lCanClose) lAction = RunCloseHandler(this);
  });
  // Both an exception and a refusal keep the page open.
  if (!lOk || !lCanClose) {
    aEvent->ignore();
    return;
  }
  aEvent->accept();
  // ShowChild deletes its old child itself, at once.
  if (lAction == TqtnCloseAction::Free && !fDeletingSynchronously) deleteLater();
}

// ---- heartbeat, busy, visuals ---------------------------------------------

void TfrmProto::Heartbeat(QObject* aSender) {
  // The whole tree skips beats during any switch, since a child page may be only half built.
  if (qtnChildSwitchInProgress()) return;
  // Only a child that finished its first show gets beats, and each page passes them on to its own
  // child.
  if (fChild && fChild->fReady) fChild->Heartbeat(aSender);
}

void TfrmProto::HostLayoutChanged() {
  if (fChild) fChild->HostLayoutChanged();
}

void TfrmProto::FlattenPanels(const QList<QWidget*>& aKeepCaption) {
  for (QFrame* lFrame : findChildren<QFrame*>()) {
    // Exact type match, so only plain QFrame panels lose their frame and subclasses such as QLabel
    // keep theirs.
    if (typeid(*lFrame) == typeid(QFrame)) lFrame->setFrameShape(QFrame::NoFrame);
  }
  for (QGroupBox* lBox : findChildren<QGroupBox*>()) {
    lBox->setFlat(true);
    // Group boxes keep their caption only when listed in aKeepCaption.
    if (!aKeepCaption.contains(lBox)) lBox->setTitle(QString());
  }
}

// ---- default hooks ---------------------------------------------------------

bool TfrmProto::PageKeyPress(QChar) { return false; }
bool TfrmProto::PageKeyDown(int&, Qt::KeyboardModifiers) { return false; }
bool TfrmProto::PageKeyUp(int&, Qt::KeyboardModifiers) { return false; }
void TfrmProto::InitPage(const QVariantList&) {}
void TfrmProto::BeforeChildChange() {}
void TfrmProto::AfterChildChange() {}
void TfrmProto::FirstShow() {}
void TfrmProto::AfterFirstShow() {}
// By default every page agrees to close.
void TfrmProto::CanClosePage(QObject*, bool& aCanClose) { aCanClose = true; }
void TfrmProto::ClosePage(QObject*, TqtnCloseAction&) {}
bool TfrmProto::IsBusy() { return false; }

// ---- process-wide ----------------------------------------------------------

bool qtnChildSwitchInProgress() { return gChildSwitches.load() > 0; }

bool qtnPageIsBusy(QWidget* aControl) {
  if (aControl == nullptr) return false;
  // The search goes further only into direct children that are pages, so a page placed inside a
  // plain widget is not reached.
  if (auto* lPage = qobject_cast<TfrmProto*>(aControl); lPage != nullptr && lPage->IsBusy()) return true;
  const QList<QWidget*> lChildren = aControl->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* lChild : lChildren) {
    if (qobject_cast<TfrmProto*>(lChild) != nullptr && qtnPageIsBusy(lChild)) return true;
  }
  return false;
}

void qtnFreePage(TfrmProto* aPage) {
  if (aPage == nullptr) return;
  // ClosePage runs while the page is still whole, and is skipped if the page was already closed.
  aPage->RunDestroyHandler();
  delete aPage;
}

}  // namespace qtn

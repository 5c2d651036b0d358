// The page base: the main window and every page are a TfrmProto. A page is
// shown borderless inside a control of its host page and hosts at most one
// child page. The base gives every page the same life:
//
//   created by the host's ShowChild -> InitPage(params) -> shown ->
//   FirstShow, AfterFirstShow (queued after the show) -> ready (heartbeats,
//   keys) -> close query (child first; subscriptions removed) -> ClosePage
//   -> freed.
//
// Keys: the root (the main window) filters key events of its window
// application-wide and routes them child first (the deepest page's hook
// first), before the focused control and before Qt's focus handling of
// Tab, arrows, Enter and Esc.
//
// UI thread only. ShowChild closes the old child and deletes it at once
// (deleting later would never happen inside a handler that waits for it). A
// child that refuses to close ends the switch: it stays, null is returned,
// the after-change hooks run.
//
// Every override calls the inherited hook. A page that is deleted without
// being closed still gets its ClosePage once: its host runs it while the
// page is still whole, and qtnFreePage does it for a page freed on its own.
#pragma once

#include <QChar>
#include <QList>
#include <QPointer>
#include <QVariantList>
#include <QWidget>

#include <functional>
#include <typeinfo>

class QCloseEvent;
class QKeyEvent;

namespace qtn {

class TfrmProto;

// What the close handler does with the page.
enum class TqtnCloseAction { Hide, Free };

// A page class for ShowChild: its exact type and how to make one.
struct TqtnPageClass {
  const std::type_info* fType = nullptr;
  std::function<TfrmProto*()> fCreate;

  bool IsNull() const { return fType == nullptr; }
  template <class TPage>
  static TqtnPageClass Of() {
    return TqtnPageClass{&typeid(TPage), [] { return new TPage(); }};
  }
};

class TfrmProto : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmProto(QWidget* aParent = nullptr);
  ~TfrmProto() override;

  // Replaces the child page: closes the current one (null when it refuses),
  // makes a page of aClass, hides aHideControls, calls InitPage(aParams),
  // puts the page into aHostControl (filling it) and shows it. Returns the
  // new page; null when aClass is null, the current child already has that
  // exact class, or the current child refused to close. The before- and
  // after-change hooks run once each on this page and on the root, also
  // when the switch ends early or raises (an exception passes on; a page
  // whose InitPage raised is freed without hooks).
  TfrmProto* ShowChild(const TqtnPageClass& aClass, QWidget* aHostControl,
                       const QList<QWidget*>& aHideControls, const QVariantList& aParams);
  template <class TPage>
  TPage* ShowChild(QWidget* aHostControl, const QList<QWidget*>& aHideControls = {},
                   const QVariantList& aParams = {}) {
    return static_cast<TPage*>(ShowChild(TqtnPageClass::Of<TPage>(), aHostControl, aHideControls, aParams));
  }

  // Follows the host chain up to the page marked as root (or its top).
  TfrmProto* GetRootForm();
  // Marks the main window; the root filters the keys of its window.
  void SetRoot(bool aRoot);
  bool IsRoot() const { return fRoot; }

  TfrmProto* HostPage() const { return fHost; }
  TfrmProto* ChildPage() const { return fChild; }
  bool IsReady() const { return fReady; }
  bool ChildCreated() const { return fChildCreated && !fChild.isNull(); }

  // Routing, child first; true when a hook handled the key.
  bool RouteKeyDown(int& aKey, Qt::KeyboardModifiers aShift);
  bool RouteKeyUp(int& aKey, Qt::KeyboardModifiers aShift);
  bool RouteKeyPress(QChar aKey);

  // The close query: the child's first, then CanClosePage. When the page
  // may close: unless it is the root, its event subscriptions are removed;
  // it is no longer ready.
  bool QueryClose(QObject* aSender);

  // Visual clean-up: every plain frame below the page loses its frame and
  // every group box its frame and title, unless listed in aKeepCaption.
  void FlattenPanels(const QList<QWidget*>& aKeepCaption = {});

  // The hooks, in their original slot order.
  virtual bool PageKeyPress(QChar aKey);
  virtual bool PageKeyDown(int& aKey, Qt::KeyboardModifiers aShift);
  virtual bool PageKeyUp(int& aKey, Qt::KeyboardModifiers aShift);
  virtual void InitPage(const QVariantList& aParams);
  virtual void BeforeChildChange();
  virtual void AfterChildChange();
  virtual void FirstShow();
  virtual void AfterFirstShow();
  virtual void CanClosePage(QObject* aSender, bool& aCanClose);
  virtual void ClosePage(QObject* aSender, TqtnCloseAction& aAction);
  // Base: forwards to a ready child, unless a page switch runs.
  virtual void Heartbeat(QObject* aSender);
  // The host changed the room it gives this page by a layout change of its
  // own (its bars shown or hidden, full screen on or off), not a resize by
  // the rider or the window manager. Base: tells the child.
  virtual void HostLayoutChanged();
  virtual bool IsBusy();

 protected:
  // Runs ClosePage, now, of every page this one shows that was never closed
  // (the destructor does it too, after a derived page's own destructor: a
  // page whose services go in that destructor calls it first).
  void CloseHostedPages();
  void showEvent(QShowEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  friend void qtnFreePage(TfrmProto* aPage);
  void RunFirstShow();
  // The close handler: runs ClosePage once and shows the hidden controls.
  TqtnCloseAction RunCloseHandler(QObject* aSender);
  // The destroy handler: ClosePage when the page was never closed.
  void RunDestroyHandler();
  bool RouteKeyEvent(QKeyEvent* aEvent);

  bool fFirstShowPosted = false;
  TfrmProto* fHost = nullptr;
  QPointer<TfrmProto> fChild;
  bool fRoot = false;
  bool fReady = false;
  QList<QPointer<QWidget>> fHiddenControls;
  bool fClosed = false;
  bool fChildCreated = false;
  bool fDeletingSynchronously = false;
};

// A page switch runs (the page-switch counter is above 0).
bool qtnChildSwitchInProgress();
// aControl's IsBusy when it is a page, else (or when that is false) true when
// any direct child control that is a page is busy, by the same rule.
bool qtnPageIsBusy(QWidget* aControl);
// Frees a page (a top-level page, or a child its host frees before the
// host itself goes): runs its ClosePage first when it was never closed.
void qtnFreePage(TfrmProto* aPage);

}  // namespace qtn

// The about page: a framed panel kept centred in the page (its left edge
// goes negative in a window narrower than the frame), with the program's
// name and two links. The addresses come from service.ini
// ("about_site_url", "about_guide_url"); only http and https addresses
// become links, anything else is shown as plain text. A link whose address
// is empty is left out (the guide's with its caption line).
#pragma once

#include <QString>

#include "app/framework/page_proto.h"

class QFrame;
class QLabel;

namespace qtn {

class TfrmAbout final : public TfrmProto {
  Q_OBJECT

 public:
  explicit TfrmAbout(QWidget* aParent = nullptr);

  QFrame* Frame() const { return fFrame; }
  // Null when left out.
  QLabel* SiteLink() const { return fSiteLink; }
  QLabel* GuideLink() const { return fGuideLink; }

  // Centres the frame in the client area (what a resize does).
  void CenterFrame();

 protected:
  void resizeEvent(QResizeEvent* aEvent) override;
  // A click on a link opens its address.
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  QFrame* fFrame = nullptr;
  QLabel* fSiteLink = nullptr;
  QLabel* fGuideLink = nullptr;
};

// True for an absolute http or https address with a host.
bool qtnIsWebLink(const QString& aAddress);
// Opens aAddress (trimmed) in the desktop's browser when it is a web link;
// false otherwise.
bool qtnOpenWebLink(const QString& aAddress);

}  // namespace qtn

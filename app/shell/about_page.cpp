/*
 * Builds the About page: a framed panel of centred plain-text labels, with the site and guide
 * links added only when the service settings give addresses for them. Each link label keeps its
 * trimmed address in the "address" property, and the page filters events on those labels so that a
 * left-button release opens that address through qtnOpenWebLink. Each resize re-centres the frame
 * in the page.
 */
#include "app/shell/about_page.h"

#include <QDesktopServices>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "app/framework/entry_guard.h"
#include "app/framework/plain_text.h"
#include "support/platform/service_settings.h"
#include "support/uitypes/ui_types.h"

namespace qtn {

namespace {

const QString kSeparator = QString(55, QLatin1Char('-'));

// Every line is a plain-text label from qtnNewLabel, centred horizontally and appended to aLayout;
// it is returned so callers can style or name it.
QLabel* AddLabel(QVBoxLayout* aLayout, const QString& aText, QWidget* aParent) {
  auto* lLabel = qtnNewLabel(aText, aParent);
  lLabel->setAlignment(Qt::AlignHCenter);
  aLayout->addWidget(lLabel);
  return lLabel;
}

// A link label (aqua, underlined, hand cursor) when aAddress is a web
// link, else plain text; aCaption is what it shows.
QLabel* AddLink(QVBoxLayout* aLayout, const QString& aCaption, const QString& aAddress, QWidget* aParent) {
  QLabel* lLabel = AddLabel(aLayout, aCaption, aParent);
  // A non-web address leaves an ordinary label without the "address" property, so eventFilter
  // finds it empty and passes the click on.
  if (!qtnIsWebLink(aAddress)) return lLabel;
  lLabel->setStyleSheet(QStringLiteral("color: aqua; text-decoration: underline;"));
  lLabel->setCursor(Qt::PointingHandCursor);
  lLabel->setProperty("address", aAddress.trimmed());
  lLabel->setTextInteractionFlags(Qt::NoTextInteraction);
  return lLabel;
}

// Any exception from reading the setting gives an empty string, which the constructor treats as an
// unset address.
QString Setting(const char* aName) {
  try {
    return QString::fromStdString(yrn::yrnServiceSetting(aName)).trimmed();
  } catch (...) {
    return {};  // an unreadable settings file leaves the links off
  }
}

}  // namespace

bool qtnIsWebLink(const QString& aAddress) {
  const QUrl lUrl(aAddress.trimmed(), QUrl::StrictMode);
  const QString lScheme = lUrl.scheme().toLower();
  return lUrl.isValid() && (lScheme == QLatin1String("http") || lScheme == QLatin1String("https")) &&
         !lUrl.host().isEmpty();
}

bool qtnOpenWebLink(const QString& aAddress) {
  // Checked again here so callers may pass any string; a non-web address returns false without
  // reaching QDesktopServices.
  if (!qtnIsWebLink(aAddress)) return false;
  return QDesktopServices::openUrl(QUrl(aAddress.trimmed(), QUrl::StrictMode));
}

TfrmAbout::TfrmAbout(QWidget* aParent) : TfrmProto(aParent) {
  fFrame = new QFrame(this);
  fFrame->setObjectName(QStringLiteral("pnlFrame"));
  fFrame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  fFrame->resize(560, 340);
  auto* lFrameLayout = new QVBoxLayout(fFrame);
  auto* lAbout = new QWidget(fFrame);
  lAbout->setObjectName(QStringLiteral("pnlAbout"));
  lFrameLayout->addWidget(lAbout);
  auto* lLayout = new QVBoxLayout(lAbout);

  QLabel* lTitle = AddLabel(lLayout, QStringLiteral("Zelvo Training Software"), lAbout);
  QFont lTitleFont = lTitle->font();
  lTitleFont.setPointSize(lTitleFont.pointSize() * 2);
  lTitleFont.setBold(true);
  lTitle->setFont(lTitleFont);
  AddLabel(lLayout, kSeparator, lAbout);
  AddLabel(lLayout, kSeparator, lAbout);
  // A line whose address is not set is left out (the shipped service.ini
  // sets none), and the guide's with its caption.
  const QString lSite = Setting("about_site_url");
  if (!lSite.isEmpty()) {
    fSiteLink = AddLink(lLayout, QStringLiteral("Zelvo"), lSite, lAbout);
    fSiteLink->setObjectName(QStringLiteral("lblCompany"));
  }
  const QString lGuide = Setting("about_guide_url");
  if (!lGuide.isEmpty()) {
    AddLabel(lLayout, QStringLiteral("Download user guide from the following link:"), lAbout);
    fGuideLink = AddLink(lLayout, lGuide, lGuide, lAbout);
    fGuideLink->setObjectName(QStringLiteral("lblGuide"));
  }
  AddLabel(lLayout, QString(), lAbout);
  AddLabel(lLayout, QString(), lAbout);
  lLayout->addStretch();

  // The filter goes only on the link labels that were created; a null pointer is skipped.
  for (QLabel* lLink : {fSiteLink, fGuideLink}) {
    if (lLink) lLink->installEventFilter(this);
  }
}

void TfrmAbout::CenterFrame() {
  const QRect lClient = rect();
  const QRect lFrame = fFrame->geometry();
  // Both rectangles go to right/bottom edge form (left plus width, top plus height) before the
  // float conversion, and the result is turned back into width and height for setGeometry.
  const yrn::TyrnRectF lClientF = yrn::yrnRectFFromRect(
      yrn::TyrnRect{lClient.left(), lClient.top(), lClient.left() + lClient.width(), lClient.top() + lClient.height()});
  yrn::TyrnRectF lFrameF = yrn::yrnRectFFromRect(
      yrn::TyrnRect{lFrame.left(), lFrame.top(), lFrame.left() + lFrame.width(), lFrame.top() + lFrame.height()});
  yrn::yrnCenterRectOn(lClientF, lFrameF);
  const yrn::TyrnRect lResult = yrn::yrnRectFToRect(lFrameF);
  fFrame->setGeometry(lResult.Left, lResult.Top, lResult.Right - lResult.Left, lResult.Bottom - lResult.Top);
}

void TfrmAbout::resizeEvent(QResizeEvent* aEvent) {
  TfrmProto::resizeEvent(aEvent);
  // The base class handles the resize first; the centring then runs through qtnGuardedCall under
  // this page's label.
  qtnGuardedCall("TfrmAbout.Resize", [this] { CenterFrame(); });
}

}  // namespace qtn

namespace qtn {

bool TfrmAbout::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // Only a left-button release on one of the two link labels is handled; presses, other buttons
  // and other widgets go to TfrmProto::eventFilter.
  if (aWatched != nullptr && (aWatched == fSiteLink || aWatched == fGuideLink) && aEvent->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(aEvent)->button() == Qt::LeftButton) {
    const QString lAddress = aWatched->property("address").toString();
    if (!lAddress.isEmpty()) {
      qtnGuardedCall("TfrmAbout.OpenLink", [&] { qtnOpenWebLink(lAddress); });
      // The release counts as handled once an address is present, whether or not the browser
      // opened.
      return true;
    }
  }
  return TfrmProto::eventFilter(aWatched, aEvent);
}

}  // namespace qtn

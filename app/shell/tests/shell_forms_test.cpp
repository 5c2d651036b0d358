// The shell forms, offscreen: the about page's centring and links, the
// first-run notice's dismiss event, the one emergency-stop window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <fstream>
#include <memory>

#include "app/framework/qt_ui_thread_sync.h"
#include "app/shell/about_page.h"
#include "app/shell/first_run_notice.h"
#include "app/shell/panic_window.h"
#include "ridedata/session/trainer_events.h"
#include "support/events/event_server.h"
#include "support/platform/service_settings.h"

namespace qtn {
namespace {

// Stands in for the desktop URL handler. QDesktopServices invokes Open by name on this object for
// the registered schemes, so the addresses are recorded instead of a browser being launched.
class TUrlCatcher final : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> fOpened;

 public slots:
  void Open(const QUrl& aUrl) { fOpened.append(aUrl); }
};

// service.ini with the two about links.
struct TSettingsFile {
  // Writes the file into a fresh temporary directory and points the service settings at it. The
  // destructor passes an empty path, so later tests stop reading it. The site defaults to an https
  // address, so cases that set only the guide still get a site link.
  explicit TSettingsFile(const std::string& aGuide, const std::string& aSite = "https://site.example.org/") {
    fPath = fDir.filePath("service.ini").toStdString();
    std::ofstream(fPath) << "about_site_url = " << aSite << "\nabout_guide_url = " << aGuide << "\n";
    yrn::yrnSetServiceSettingsFile(fPath);
  }
  ~TSettingsFile() { yrn::yrnSetServiceSettingsFile({}); }
  QTemporaryDir fDir;
  std::string fPath;
};

// The frame size is read before the resize. The expected left edge uses integer division: with a
// frame 400 wide in a 300-wide page, x = (300 - 400) / 2 = -50. The frame is cut equally on both
// sides rather than pinned at 0, and its size never changes.
TEST(AboutPage, FrameStaysCentredAlsoInANarrowWindow) {
  TfrmAbout lPage;
  const QSize lFrame = lPage.Frame()->size();
  lPage.resize(1200, 900);
  lPage.show();
  QApplication::processEvents();
  EXPECT_EQ(lPage.Frame()->geometry(),
            QRect((1200 - lFrame.width()) / 2, (900 - lFrame.height()) / 2, lFrame.width(), lFrame.height()));
  lPage.resize(300, 900);
  QApplication::processEvents();
  EXPECT_LT(lPage.Frame()->x(), 0);
  EXPECT_EQ(lPage.Frame()->x(), (300 - lFrame.width()) / 2);
  EXPECT_EQ(lPage.Frame()->size(), lFrame);
}

TEST(AboutPage, OnlyHttpAndHttpsAddressesAreLinks) {
  struct TCase {
    const char* fAddress;
    bool fLink;
  };
  const TCase lCases[] = {
      {"https://guide.example.org/zelvo.pdf", true},
      {"  http://example.org  ", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org/guide", false},
      {"https://", false},
      {"", false},
  };
  for (const TCase& c : lCases) EXPECT_EQ(qtnIsWebLink(QString::fromUtf8(c.fAddress)), c.fLink) << c.fAddress;
}

// The guide address is padded with blanks; the label shows it trimmed and the click opens the
// trimmed URL. Handlers for both schemes are set before the page exists and removed after it is
// destroyed. The expected list proves the guide click, then the site click, each opened exactly
// once.
TEST(AboutPage, ClickingTheGuideLinkOpensTheAddressOfItsCaption) {
  TSettingsFile lSettings(" https://guide.example.org/user-guide ");
  TUrlCatcher lCatcher;
  QDesktopServices::setUrlHandler("https", &lCatcher, "Open");
  QDesktopServices::setUrlHandler("http", &lCatcher, "Open");
  {
    TfrmAbout lPage;
    lPage.resize(800, 600);
    lPage.show();
    QApplication::processEvents();
    EXPECT_EQ(lPage.GuideLink()->text().trimmed(), "https://guide.example.org/user-guide");
    QTest::mouseClick(lPage.GuideLink(), Qt::LeftButton);
    QTest::mouseClick(lPage.SiteLink(), Qt::LeftButton);
  }
  QDesktopServices::unsetUrlHandler("https");
  QDesktopServices::unsetUrlHandler("http");
  EXPECT_EQ(lCatcher.fOpened,
            (QList<QUrl>{QUrl("https://guide.example.org/user-guide"), QUrl("https://site.example.org/")}));
}

// Only a "file" handler is registered, so any attempt to open this address would land in the
// catcher. The label also carries no "address" property.
TEST(AboutPage, AnAddressThatIsNoWebLinkStaysPlainText) {
  TSettingsFile lSettings("file:///etc/passwd");
  TUrlCatcher lCatcher;
  QDesktopServices::setUrlHandler("file", &lCatcher, "Open");
  {
    TfrmAbout lPage;
    lPage.show();
    QTest::mouseClick(lPage.GuideLink(), Qt::LeftButton);
    EXPECT_FALSE(lPage.GuideLink()->property("address").isValid());
  }
  QDesktopServices::unsetUrlHandler("file");
  EXPECT_TRUE(lCatcher.fOpened.isEmpty());
}

// A link without an address is left out with its caption: no line says
// "Download user guide from the following link:" with nothing after it.
TEST(AboutPage, ALinkWithoutAnAddressIsLeftOut) {
  // The loop keeps visible, non-blank labels, minus lines starting with "---" and the title. What
  // remains are the site's name line, the caption and the addresses. An empty site removes the
  // name line; a blank guide removes the caption as well.
  const QString lCaption = "Download user guide from the following link:";
  struct TCase {
    const char* fSite;
    const char* fGuide;
    QStringList fLines;  // the page's non-empty lines after the title
  } const lCases[] = {
      {"https://site.example.org/", "https://guide.example.org/g", {"Zelvo", lCaption, "https://guide.example.org/g"}},
      {"", "https://guide.example.org/g", {lCaption, "https://guide.example.org/g"}},
      {"https://site.example.org/", "  ", {"Zelvo"}},
      {"", "", {}},
  };
  for (const TCase& c : lCases) {
    SCOPED_TRACE(std::string(c.fSite) + " | " + c.fGuide);
    TSettingsFile lSettings(c.fGuide, c.fSite);
    TfrmAbout lPage;
    lPage.resize(800, 600);
    lPage.show();
    QApplication::processEvents();
    QStringList lLines;
    for (QLabel* lLabel : lPage.Frame()->findChildren<QLabel*>())
      if (lLabel->isVisible() && !lLabel->text().trimmed().isEmpty() && !lLabel->text().startsWith("---") &&
          lLabel->text() != "Zelvo Training Software")
        lLines << lLabel->text().trimmed();
    EXPECT_EQ(lLines, c.fLines);
    // A site counts as given when its string is non-empty, a guide only when it is non-blank after
    // trimming, which is why the "  " case has no guide link.
    EXPECT_EQ(lPage.SiteLink() != nullptr, *c.fSite != 0);
    EXPECT_EQ(lPage.GuideLink() != nullptr, QString(c.fGuide).trimmed() != "");
  }
}

TEST(FirstRunNotice, DismissPostsTheTempFormClosedEvent) {
  // The server delivers on the UI thread, so the event loop must spin. The loop below stops once
  // the subscriber has counted one event, or after five seconds, so a lost event fails the count
  // instead of hanging.
  auto lSync = std::make_shared<TqtnQtUiThreadSync>();
  yrn::TyrnEventServerMainThread lServer(lSync);
  yrn::yrnSetEventServer(&lServer);
  int lClosed = 0;
  lServer.Subscribe<TqtnEventTempFormClosed>(&lClosed, [&](const TqtnEventTempFormClosed&) { ++lClosed; });
  {
    TfrmFirstTimeRun lPage;
    lPage.show();
    EXPECT_EQ(lPage.DismissButton()->text(), "CLICK TO DISMISS NOTICE (will not be shown again)");
    EXPECT_EQ(lPage.DismissButton()->objectName(), "spbDismissMessage");
    EXPECT_TRUE(lPage.Notes()->isReadOnly());
    QTest::mouseClick(lPage.DismissButton(), Qt::LeftButton);
    const QDeadlineTimer lWatchdog(5000);
    while (lClosed == 0 && !lWatchdog.hasExpired()) QApplication::processEvents();
  }
  EXPECT_EQ(lClosed, 1);
  // Clears the global server pointer so later tests do not post into this destroyed local server.
  yrn::yrnSetEventServer(nullptr);
}

// Counts top-level widgets of the panic type, so a second window made by a repeated show would be
// seen.
int PanicWindows() {
  int lCount = 0;
  for (QWidget* lWidget : QApplication::topLevelWidgets()) {
    if (qobject_cast<TfrmPanic*>(lWidget) != nullptr) ++lCount;
  }
  return lCount;
}

TEST(PanicWindow, ManyShowsGiveOneWindowThatKeepsItsBounds) {
  QWidget lMain;
  lMain.setGeometry(100, 80, 900, 600);
  lMain.show();
  for (int i = 0; i < 50; ++i) qtnShowPanic(&lMain);  // every heartbeat
  ASSERT_TRUE(qtnPanicShown());
  EXPECT_EQ(PanicWindows(), 1);
  TfrmPanic* lPanic = qtnPanicWindow();
  ASSERT_NE(lPanic, nullptr);
  EXPECT_TRUE(lPanic->isVisible());
  EXPECT_TRUE(lPanic->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(lPanic->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(lPanic->Message()->text(), "Emergency stop. Do not ever use bike brakes !!!");
  EXPECT_EQ(lPanic->Message()->font().pixelSize(), 29);
  const QRect lBounds = lPanic->geometry();
  EXPECT_EQ(lBounds, lMain.geometry());

  // After the main window moves, another show must leave the panic window at the bounds it took
  // first.
  lMain.move(400, 300);
  QApplication::processEvents();
  qtnShowPanic(&lMain);
  EXPECT_EQ(lPanic->geometry(), lBounds);

  qtnReleasePanic();
  EXPECT_FALSE(qtnPanicShown());
  // Deletion is deferred, so pending DeferredDelete events are flushed before counting.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(PanicWindows(), 0);
  qtnReleasePanic();  // nothing shown: nothing happens
  // After a release, a show builds a new window again.
  qtnShowPanic(&lMain);
  EXPECT_EQ(PanicWindows(), 1);
  qtnReleasePanic();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace qtn

#include "shell_forms_test.moc"

/*
 * Builds the first-run notice as one column: a thin coloured stripe, a bold centred heading, a
 * read-only scrolling text holding the numbered notes, and a full-width dismiss button. The page
 * keeps no state beyond its two child widgets, which the accessors hand out. Its only behaviour is
 * the button's click. The click does not close or hide the page itself; it posts an event through
 * the program's event server, so whoever subscribes to that event decides what follows.
 */
#include "app/shell/first_run_notice.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "app/framework/entry_guard.h"
#include "app/framework/plain_text.h"
#include "ridedata/session/trainer_events.h"
#include "support/events/event_server.h"

namespace qtn {

namespace {

// Shown verbatim by the plain text edit, so the blank lines written between the numbered items
// stay as gaps on screen.
const char* const kNotes =
    "1. Please read this entire note before doing anything else.\n\n"
    "2. The software is now connecting to the Zelvo service to download updates. They may include the "
    "data files that are needed to detect and run your videos.\n\n"
    "3. Let this download complete before you run any video.\n\n"
    "4. When the \"Install updates\" button is visible and flashing, click it.\n\n"
    "5. When the download failed (the red lamp at the top right), click \"Retry updating\" or restart "
    "the software.\n\n"
    "6. After the updates, on this first run, click \"Video\" and select the folder that holds the "
    "downloaded video files; they then have to be registered.\n\n"
    "7. The button below removes this notice for good.";

}  // namespace

TfrmFirstTimeRun::TfrmFirstTimeRun(QWidget* aParent) : TfrmProto(aParent) {
  // Zero margins let the stripe and the button reach the page's edges.
  auto* lLayout = new QVBoxLayout(this);
  lLayout->setContentsMargins(0, 0, 0, 0);

  auto* lStripe = new QFrame(this);
  lStripe->setObjectName(QStringLiteral("pnlStripe"));
  lStripe->setFixedHeight(8);
  lStripe->setStyleSheet(QStringLiteral("background-color: blue;"));
  lLayout->addWidget(lStripe);

  auto* lHeading = qtnNewLabel(QStringLiteral("NETWORK DATA UPDATE NOTICE"), this);
  lHeading->setObjectName(QStringLiteral("pnlHeading"));
  lHeading->setAlignment(Qt::AlignCenter);
  QFont lFont = lHeading->font();
  lFont.setBold(true);
  lHeading->setFont(lFont);
  lLayout->addWidget(lHeading);

  fNotes = new QPlainTextEdit(this);
  fNotes->setObjectName(QStringLiteral("memNotice"));
  fNotes->setReadOnly(true);
  fNotes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  fNotes->setPlainText(QString::fromUtf8(kNotes));
  // Stretch factor 1 gives the notes all the height left over by the fixed-height stripe, the
  // heading and the button.
  lLayout->addWidget(fNotes, 1);

  fDismiss = new QPushButton(QStringLiteral("CLICK TO DISMISS NOTICE (will not be shown again)"), this);
  fDismiss->setObjectName(QStringLiteral("spbDismissMessage"));
  fDismiss->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  lLayout->addWidget(fDismiss);
  // The click handler goes through qtnGuarded under the name given here. Each click posts one new
  // TqtnEventTempFormClosed, and the test expects exactly one event after one click.
  connect(fDismiss, &QPushButton::clicked, this, qtnGuarded("TfrmFirstTimeRun.Dismiss", [] {
            yrn::yrnPostEvent(std::make_shared<TqtnEventTempFormClosed>());
          }));
}

}  // namespace qtn

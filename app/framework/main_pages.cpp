/*
 * Keeps a process-wide table from page indicator to page description. On first use it is seeded
 * with a placeholder page for each of the seven indicators, and qtnRegisterMainPage overwrites an
 * entry. qtnMainPage hands out a copy, and qtnMainPageIndicator maps a live page back to its
 * indicator by comparing the page's dynamic type with each entry's stored type.
 */
#include "app/framework/main_pages.h"

#include <QLabel>
#include <QVBoxLayout>

#include <map>
#include <typeinfo>

#include "app/framework/plain_text.h"

namespace qtn {

namespace {

// A page not built yet: its name in the middle.
template <std::uint8_t N>
class TfrmPlaceholderPage final : public TfrmProto {
 public:
  // Each value of N gives a distinct class, so typeid tells placeholders apart and
  // qtnMainPageIndicator can find the indicator of a shown placeholder.
  explicit TfrmPlaceholderPage(QWidget* aParent = nullptr) : TfrmProto(aParent) {
    setObjectName(QString("placeholder_%1").arg(N));
    auto* lLayout = new QVBoxLayout(this);
    auto* lLabel = qtnNewLabel(qtnMainPageName(N), this);
    lLabel->setAlignment(Qt::AlignCenter);
    lLayout->addWidget(lLabel);
  }
};

template <std::uint8_t N>
TqtnMainPage Placeholder() {
  return TqtnMainPage{TqtnPageClass::Of<TfrmPlaceholderPage<N>>(), {}, {}};
}

std::map<std::uint8_t, TqtnMainPage>& PageTable() {
  // A function-local static is built on the first call from anywhere, so a registration made
  // before any lookup still lands in a table that already holds the placeholders.
  static std::map<std::uint8_t, TqtnMainPage> sTable = [] {
    std::map<std::uint8_t, TqtnMainPage> lTable;
    lTable[qtnPageAbout] = Placeholder<qtnPageAbout>();
    lTable[qtnPageFirstRun] = Placeholder<qtnPageFirstRun>();
    lTable[qtnPageDorv] = Placeholder<qtnPageDorv>();
    lTable[qtnPageRideScreen] = Placeholder<qtnPageRideScreen>();
    lTable[qtnPageSettings] = Placeholder<qtnPageSettings>();
    lTable[qtnPageWorkout] = Placeholder<qtnPageWorkout>();
    lTable[qtnPageTools] = Placeholder<qtnPageTools>();
    return lTable;
  }();
  return sTable;
}

}  // namespace

void qtnRegisterMainPage(std::uint8_t aIndicator, TqtnMainPage aPage) { PageTable()[aIndicator] = std::move(aPage); }

TqtnMainPage qtnMainPage(std::uint8_t aIndicator) {
  auto lFound = PageTable().find(aIndicator);
  // An indicator that is not in the table gives an empty TqtnMainPage, whose class is null.
  return lFound == PageTable().end() ? TqtnMainPage{} : lFound->second;
}

std::uint8_t qtnMainPageIndicator(TfrmProto* aPage) {
  if (!aPage) return qtnPageNone;
  // std::map iterates in ascending key order, so when two indicators share a class the lowest one
  // is returned; entries without a type are skipped.
  for (const auto& [lIndicator, lPage] : PageTable())
    if (lPage.Class.fType && *lPage.Class.fType == typeid(*aPage)) return lIndicator;
  return qtnPageNone;
}

QString qtnMainPageName(std::uint8_t aIndicator) {
  switch (aIndicator) {
    case qtnPageAbout: return "About";
    case qtnPageFirstRun: return "First run";
    case qtnPageDorv: return "DORV";
    case qtnPageRideScreen: return "Video";
    case qtnPageSettings: return "Settings";
    case qtnPageWorkout: return "Workout";
    case qtnPageTools: return "Tools";
    // qtnPageNone and any unknown indicator get an empty name.
    default: return QString();
  }
}

}  // namespace qtn

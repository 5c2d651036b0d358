/*
 * Tests TqtnRlvRideFilterRec and the ride filter's free functions against FakeRide, an in-memory
 * IqtnRlvFilterRide whose public fields each test sets directly. The XML tests pin the exact
 * stored text and check that FromXml reads it back to an equal filter, falling back to the
 * defaults on bad input. The match tests change one filter setting at a time and watch which rides
 * pass. The order tests run qtnApplyRideFilter over short lists and compare the resulting names;
 * the last tests cover the country list and qtnUpperText.
 */
#include "ridedata/catalogue/ride_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qtn {
namespace {

// A ride as the filter sees it.
class FakeRide : public IqtnRlvFilterRide {
 public:
  // Kind decides IsSingleVideo and IsCatalogueRide. kUser answers false to both, so it falls to
  // type rank 3.
  enum Kind { kSingle, kCatalogue, kUser };
  // A ride has one part unless the test says otherwise; the part count separates grand tours from
  // one-part catalogue rides.
  FakeRide(std::string aName, Kind aKind, std::int32_t aParts = 1) : fName(std::move(aName)), fKind(aKind), fParts(aParts) {}

  const std::string& Name() const override { return fName; }
  const std::string& FriendlyName() const override { return fFriendly; }
  const std::string& Description() const override { return fDescription; }
  bool IsSingleVideo() const override { return fKind == kSingle; }
  bool IsCatalogueRide() const override { return fKind == kCatalogue; }
  bool IsGrandTour() const override { return fGrandTour; }
  std::int32_t PartCount() const override { return fParts; }
  // Compares record pointers. This works because the tests always take countries from ByAbr2,
  // which gives the same record for the same code.
  bool HasCountry(const yrn::TyrnCountryRec* aCountry) const override {
    for (const auto* c : fCountries)
      if (c == aCountry) return true;
    return false;
  }
  bool AllVideosLocal() const override { return fLocal; }
  const TqtnRlvRouteAnalysisRec& Analysis() const override { return fAnalysis; }
  // Records the time and counts the calls, so tests can see that Matches refreshes the peers even
  // when the ride fails.
  void UpdateNetPeers(std::int64_t aTimeMs) override {
    fPeerTime = aTimeMs;
    ++fPeerUpdates;
  }
  std::int32_t NetPeerCount() const override { return fPeers; }
  // The first listed country stands for the first part's country, and a ride with no countries
  // gives null.
  const yrn::TyrnCountryRec* FirstPartCountry() const override {
    return fCountries.empty() ? nullptr : fCountries.front();
  }

  std::string fName, fFriendly, fDescription;
  Kind fKind;
  std::int32_t fParts;
  bool fGrandTour = false;
  // True by default, so local-first ordering only matters where a test clears it.
  bool fLocal = true;
  std::vector<const yrn::TyrnCountryRec*> fCountries;
  TqtnRlvRouteAnalysisRec fAnalysis;
  std::int32_t fPeers = 0;
  // -1 means the peers were never refreshed.
  std::int64_t fPeerTime = -1;
  int fPeerUpdates = 0;
};

// Takes the ride by value and returns the changed copy, so one base ride can be reused at several
// classes.
FakeRide WithClass(FakeRide aRide, std::uint8_t aClass, std::int32_t aPoints = 0) {
  aRide.fAnalysis.DifficultyClass = aClass;
  aRide.fAnalysis.DifficultyPoints = aPoints;
  return aRide;
}

// The prolog and opening root that ToXml writes; tests append elements and the closing tag.
const std::string kHeader = "<?xml version='1.0' encoding='UTF-8'?><RIDE_FILTER>";

TEST(RideFilterXml, DefaultIsEmptyText) {
  TqtnRlvRideFilterRec filter;
  EXPECT_TRUE(filter.IsDefault());
  EXPECT_EQ(filter.ToXml(), "");
  // Setting Live makes the filter non-default, so the following IsDefault shows that FromXml("")
  // really reset it.
  filter.SetLive(true);
  filter.FromXml("");
  EXPECT_TRUE(filter.IsDefault());
}

TEST(RideFilterXml, DifficultyDescendingExample) {
  TqtnRlvRideFilterRec filter;
  filter.SetSortDifficultyDesc(true);
  EXPECT_FALSE(filter.IsDefault());
  // Only the flags that are true appear, in a fixed order. The defaults that are true are written
  // too, so changing one flag yields the whole set.
  const std::string expected = kHeader +
                               "<LOCAL_FIRST VAL=\"true\"/><VT_SNG VAL=\"true\"/><VT_GTR VAL=\"true\"/>"
                               "<VT_USR VAL=\"true\"/><DIFF_C4 VAL=\"true\"/><DIFF_C3 VAL=\"true\"/>"
                               "<DIFF_C2 VAL=\"true\"/><DIFF_C1 VAL=\"true\"/><SRT_VTO VAL=\"true\"/>"
                               "<SRT_DFD VAL=\"true\"/></RIDE_FILTER>";
  EXPECT_EQ(filter.ToXml(), expected);
  TqtnRlvRideFilterRec read;
  read.FromXml(expected);
  EXPECT_TRUE(read.SortDifficultyDesc());
  EXPECT_EQ(read, filter);
}

TEST(RideFilterXml, EveryFieldInItsPlace) {
  TqtnRlvRideFilterRec filter;
  filter.SetLive(true);
  filter.SetSearchText("alp");
  filter.SetShowGrandTours(false);
  filter.SetDiffClass2(false);
  filter.SetCountry(yrn::TyrnCountryRec::ByAbr2("IT"));
  filter.SetSortTypeDesc(true);
  filter.SetSortDifficultyAsc(true);
  filter.SetLocalFirst(false);
  // Shows the full element order: LIVE, SSTR, the three type flags, DIFF_C4 down to DIFF_C1,
  // COUNTRY, then the sort flags. The search text is stored upper-cased ("alp" becomes ALP), and
  // the country is written as its three-letter code, ITA for IT. The cleared flags are simply
  // absent.
  const std::string expected = kHeader +
                               "<LIVE VAL=\"true\"/><SSTR VAL=\"ALP\"/><VT_SNG VAL=\"true\"/>"
                               "<VT_USR VAL=\"true\"/><DIFF_C4 VAL=\"true\"/><DIFF_C3 VAL=\"true\"/>"
                               "<DIFF_C1 VAL=\"true\"/><COUNTRY VAL=\"ITA\"/><SRT_VTO VAL=\"true\"/>"
                               "<SRT_VTD VAL=\"true\"/><SRT_DFO VAL=\"true\"/></RIDE_FILTER>";
  EXPECT_EQ(filter.ToXml(), expected);
  TqtnRlvRideFilterRec read;
  read.FromXml(expected);
  EXPECT_EQ(read, filter);
}

TEST(RideFilterXml, SearchTextWithMarkupCharactersRoundTrips) {
  const char* texts[] = {"a&b \"<x>\"", "it's <b>&amp;</b>", "tab\there\nline", "&", "\"", "<", ">", "café & crème"};
  for (const char* text : texts) {
    TqtnRlvRideFilterRec filter;
    filter.SetSearchText(text);
    const std::string xml = filter.ToXml();
    // The newline in "tab\there\nline" must come out escaped, so the stored form stays on one
    // line.
    EXPECT_EQ(xml.find('\n'), std::string::npos) << "one line: " << xml;
    TqtnRlvRideFilterRec read;
    read.FromXml(xml);
    EXPECT_EQ(read.SearchText(), filter.SearchText()) << text;
    EXPECT_EQ(read, filter) << text;
  }
  TqtnRlvRideFilterRec filter;
  filter.SetSearchText("a&b \"<x>\"");
  EXPECT_EQ(filter.SearchText(), "A&B \"<X>\"");
  // All four markup characters are escaped inside VAL: & " < >.
  EXPECT_NE(filter.ToXml().find("<SSTR VAL=\"A&amp;B &quot;&lt;X&gt;&quot;\"/>"), std::string::npos);
}

TEST(RideFilterXml, ReadingStoredForms) {
  struct Case {
    const char* Name;
    std::string Text;
    bool Default;  // reads as the default filter
  };
  const Case cases[] = {
      {"malformed", kHeader + "<LIVE VAL=\"true\"/>", true},
      {"not xml", "hello", true},
      {"wrong root", "<FILTER><LIVE VAL=\"true\"/></FILTER>", true},
      {"VAL yes", kHeader + "<LIVE VAL=\"yes\"/></RIDE_FILTER>", true},
      {"VAL empty", kHeader + "<LIVE VAL=\"\"/></RIDE_FILTER>", true},
  };
  for (const Case& c : cases) {
    // Each case starts from a non-default filter, so a fall back to the defaults shows up in
    // IsDefault.
    TqtnRlvRideFilterRec filter;
    filter.SetSortDifficultyDesc(true);
    filter.FromXml(c.Text);
    EXPECT_EQ(filter.IsDefault(), c.Default) << c.Name;
  }

  // A document type is ignored and its entities are never expanded.
  TqtnRlvRideFilterRec entity;
  entity.FromXml("<!DOCTYPE r [<!ENTITY a \"aaaa\">]><RIDE_FILTER><SSTR VAL=\"&a;\"/></RIDE_FILTER>");
  EXPECT_EQ(entity.SearchText(), "&a;");

  // An empty RIDE_FILTER: every flag false, no text, no country.
  TqtnRlvRideFilterRec empty;
  empty.FromXml(kHeader + "</RIDE_FILTER>");
  // Elements that are missing read false, unlike a fresh filter where these flags default to true.
  EXPECT_FALSE(empty.ShowSingleVideos() || empty.ShowGrandTours() || empty.ShowUserRides() || empty.LocalFirst() ||
               empty.SortTypeAsc() || empty.DiffClass1() || empty.DiffClass4() || empty.Live());
  EXPECT_TRUE(empty.SearchText().empty());
  EXPECT_EQ(empty.Country(), nullptr);
  FakeRide ride("0123_Alps", FakeRide::kSingle);
  // With every type flag false, even an ordinary single-video ride fails.
  EXPECT_FALSE(empty.Matches(ride, 0));  // no ride passes the type test

  // Boolean texts.
  struct BoolCase {
    const char* Val;
    bool Value;
  };
  // Words match regardless of case, and numbers are true unless zero, so -1 and 2.5 both read
  // true.
  for (const BoolCase& b : {BoolCase{"TRUE", true}, BoolCase{"True", true}, BoolCase{"FALSE", false},
                            BoolCase{"1", true}, BoolCase{"0", false}, BoolCase{"-1", true}, BoolCase{"2.5", true}}) {
    TqtnRlvRideFilterRec filter;
    filter.FromXml(kHeader + "<LIVE VAL=\"" + b.Val + "\"/></RIDE_FILTER>");
    EXPECT_EQ(filter.Live(), b.Value) << b.Val;
    // ShowSingleVideos is false, which proves the document was read rather than replaced by the
    // defaults.
    EXPECT_FALSE(filter.ShowSingleVideos()) << b.Val;  // read, not defaulted
  }

  // A missing VAL reads false; an unknown country gives no country filter.
  TqtnRlvRideFilterRec filter;
  // A LIVE with no VAL reads false without rejecting the rest, so VT_SNG still comes through.
  filter.FromXml(kHeader + "<LIVE/><VT_SNG VAL=\"true\"/><COUNTRY VAL=\"XYZ\"/></RIDE_FILTER>");
  EXPECT_FALSE(filter.Live());
  EXPECT_TRUE(filter.ShowSingleVideos());
  EXPECT_EQ(filter.Country(), nullptr);
  // Reading into the same filter again replaces the earlier values. The three-letter code is
  // matched regardless of case, so "aut" finds the record for AT.
  filter.FromXml(kHeader + "<COUNTRY VAL=\"aut\"/></RIDE_FILTER>");
  EXPECT_EQ(filter.Country(), yrn::TyrnCountryRec::ByAbr2("AT"));
}

// Names are compared upper-cased, so a lower-case text read from XML never matches until
// SetSearchText upper-cases it.
TEST(RideFilterMatch, SearchTextAsReadIsNotUpperCased) {
  TqtnRlvRideFilterRec filter;
  filter.FromXml(kHeader + "<SSTR VAL=\"alps\"/><VT_SNG VAL=\"true\"/><DIFF_C1 VAL=\"true\"/></RIDE_FILTER>");
  EXPECT_EQ(filter.SearchText(), "alps");
  FakeRide ride("0123_Alps", FakeRide::kSingle);
  EXPECT_FALSE(filter.Matches(ride, 0));
  filter.SetSearchText("alps");
  EXPECT_TRUE(filter.Matches(ride, 0));
}

TEST(RideFilterMatch, TestsInOrder) {
  FakeRide single("0123_Alps", FakeRide::kSingle);
  single.fFriendly = "Col du Galibier";
  single.fDescription = "A climb in the Écrins";
  single.fCountries = {yrn::TyrnCountryRec::ByAbr2("FR")};
  FakeRide tour("Tour", FakeRide::kCatalogue, 2);
  FakeRide oneCatalogue("Short", FakeRide::kCatalogue, 1);
  FakeRide user("Mine", FakeRide::kUser, 3);

  TqtnRlvRideFilterRec filter;
  // The default filter passes all four kinds of ride.
  for (FakeRide* r : {&single, &tour, &oneCatalogue, &user}) EXPECT_TRUE(filter.Matches(*r, 0)) << r->fName;

  // Search in the name, then the friendly name, then the description.
  for (const char* text : {"alps", "GALIB", "écrins"}) {
    filter.SetSearchText(text);
    EXPECT_TRUE(filter.Matches(single, 0)) << text;
    EXPECT_FALSE(filter.Matches(tour, 0)) << text;
  }
  filter.SetSearchText("");

  // Types: a catalogue ride of one part counts as a user ride.
  filter.SetShowUserRides(false);
  EXPECT_FALSE(filter.Matches(oneCatalogue, 0));
  EXPECT_FALSE(filter.Matches(user, 0));
  EXPECT_TRUE(filter.Matches(tour, 0));
  filter.SetShowUserRides(true);
  filter.SetShowGrandTours(false);
  EXPECT_FALSE(filter.Matches(tour, 0));
  EXPECT_TRUE(filter.Matches(oneCatalogue, 0));
  filter.SetShowGrandTours(true);
  filter.SetShowSingleVideos(false);
  EXPECT_FALSE(filter.Matches(single, 0));
  filter.SetShowSingleVideos(true);

  // Country.
  filter.SetCountry(yrn::TyrnCountryRec::ByAbr2("FR"));
  EXPECT_TRUE(filter.Matches(single, 0));
  // The user ride lists no countries, so any country filter rejects it.
  EXPECT_FALSE(filter.Matches(user, 0));
  filter.SetCountry(nullptr);

  // Live: the ride's riders are refreshed with the given time.
  filter.SetLive(true);
  // Live passes only when NetPeerCount is above zero after the refresh with the given tick time.
  EXPECT_FALSE(filter.Matches(single, 12345));
  EXPECT_EQ(single.fPeerTime, 12345);
  single.fPeers = 2;
  EXPECT_TRUE(filter.Matches(single, 12346));
  // Live fails first: nothing else is looked at, but the refresh happens.
  filter.SetShowSingleVideos(false);
  single.fPeers = 0;
  const int before = single.fPeerUpdates;
  EXPECT_FALSE(filter.Matches(single, 1));
  EXPECT_EQ(single.fPeerUpdates, before + 1);
}

TEST(RideFilterMatch, DifficultyClassPicksItsFlag) {
  // A 150 m ride has no analysis: class 0, shown only with DIFF_C1.
  const FakeRide shortRide = WithClass(FakeRide("0123_Short", FakeRide::kSingle), 0);
  struct Case {
    std::uint8_t Class;
    void (TqtnRlvRideFilterRec::*Clear)(bool);
  };
  // Each class pairs with its flag, from class 0 with DiffClass1 up to class 3 with DiffClass4.
  const Case cases[] = {{0, &TqtnRlvRideFilterRec::SetDiffClass1},
                        {1, &TqtnRlvRideFilterRec::SetDiffClass2},
                        {2, &TqtnRlvRideFilterRec::SetDiffClass3},
                        {3, &TqtnRlvRideFilterRec::SetDiffClass4}};
  for (const Case& c : cases) {
    FakeRide ride = WithClass(shortRide, c.Class);
    // With all four flags cleared, setting just the matching one is enough to pass.
    TqtnRlvRideFilterRec only;
    only.SetDiffClass1(false);
    only.SetDiffClass2(false);
    only.SetDiffClass3(false);
    only.SetDiffClass4(false);
    EXPECT_FALSE(only.Matches(ride, 0));
    (only.*c.Clear)(true);
    EXPECT_TRUE(only.Matches(ride, 0)) << int(c.Class);
    // With the other three defaults still true, clearing only the matching flag is enough to fail.
    TqtnRlvRideFilterRec allBut;
    (allBut.*c.Clear)(false);
    EXPECT_FALSE(allBut.Matches(ride, 0)) << int(c.Class);
  }
}

std::vector<std::string> Names(const std::vector<IqtnRlvFilterRide*>& aRides) {
  std::vector<std::string> names;
  for (const auto* r : aRides) names.push_back(r->Name());
  return names;
}

TEST(RideFilterOrder, LocalFirstThenTypeThenName) {
  FakeRide singleLocal("0100_Local", FakeRide::kSingle);
  FakeRide userLocal("My ride", FakeRide::kUser, 2);
  FakeRide singleMissing("0001_Missing", FakeRide::kSingle);
  singleMissing.fLocal = false;
  FakeRide userMissing("Another", FakeRide::kUser, 2);
  userMissing.fLocal = false;

  TqtnRlvRideFilterRec filter;  // sort by type and local first are defaults
  // Being local outranks type: a local user ride sorts before a missing single video.
  EXPECT_LT(filter.Compare(singleLocal, userLocal), 0);
  EXPECT_LT(filter.Compare(userLocal, singleMissing), 0);
  EXPECT_GT(filter.Compare(singleMissing, userLocal), 0);

  std::vector<IqtnRlvFilterRide*> rides = {&userMissing, &singleMissing, &userLocal, &singleLocal};
  auto result = qtnApplyRideFilter(filter, rides, 0);
  // Local rides come first, in type order (single then user), and then the missing rides in the
  // same order.
  EXPECT_EQ(Names(result.Rides), (std::vector<std::string>{"0100_Local", "My ride", "0001_Missing", "Another"}));

  // Without local first the type decides, then the names.
  filter.SetLocalFirst(false);
  result = qtnApplyRideFilter(filter, rides, 0);
  // Single videos (rank 0) come before user rides (rank 3); within a rank the names ascend, so
  // "0001_Missing" precedes "0100_Local".
  EXPECT_EQ(Names(result.Rides), (std::vector<std::string>{"0001_Missing", "0100_Local", "Another", "My ride"}));
  filter.SetSortTypeDesc(true);
  result = qtnApplyRideFilter(filter, rides, 0);
  // Descending type flips only the ranks; the names within a rank still ascend.
  EXPECT_EQ(Names(result.Rides), (std::vector<std::string>{"Another", "My ride", "0001_Missing", "0100_Local"}));
}

TEST(RideFilterOrder, TypeRanksAndDifficulty) {
  FakeRide single("s", FakeRide::kSingle);
  FakeRide oneCatalogue("c", FakeRide::kCatalogue, 1);
  FakeRide grandTourFlag("g", FakeRide::kCatalogue, 1);
  grandTourFlag.fGrandTour = true;
  FakeRide user("u", FakeRide::kUser);
  EXPECT_EQ(qtnRideTypeRank(single), 0);
  // The grand-tour flag outranks the one-part catalogue ride, which would otherwise rank 2.
  EXPECT_EQ(qtnRideTypeRank(grandTourFlag), 1);
  EXPECT_EQ(qtnRideTypeRank(oneCatalogue), 2);
  EXPECT_EQ(qtnRideTypeRank(user), 3);

  FakeRide hard = WithClass(FakeRide("b-hard", FakeRide::kSingle), 0, 900);
  FakeRide easy = WithClass(FakeRide("a-easy", FakeRide::kSingle), 3, 10);
  FakeRide mid = WithClass(FakeRide("c-mid", FakeRide::kSingle), 2, 300);
  std::vector<IqtnRlvFilterRide*> rides = {&hard, &easy, &mid};
  TqtnRlvRideFilterRec filter;
  // All three share rank 0, so the names alone decide.
  EXPECT_EQ(Names(qtnApplyRideFilter(filter, rides, 0).Rides), (std::vector<std::string>{"a-easy", "b-hard", "c-mid"}));
  filter.SetSortDifficultyDesc(true);  // without sort by difficulty: no effect
  EXPECT_EQ(Names(qtnApplyRideFilter(filter, rides, 0).Rides), (std::vector<std::string>{"a-easy", "b-hard", "c-mid"}));
  filter.SetSortDifficultyAsc(true);
  // With both flags set, the rides run hard to easy: points 900, 300, 10 and classes 0, 2, 3.
  EXPECT_EQ(Names(qtnApplyRideFilter(filter, rides, 0).Rides), (std::vector<std::string>{"b-hard", "c-mid", "a-easy"}));
  filter.SetSortDifficultyDesc(false);
  // SortDifficultyAsc alone runs easy to hard, the reverse of the previous order.
  EXPECT_EQ(Names(qtnApplyRideFilter(filter, rides, 0).Rides), (std::vector<std::string>{"a-easy", "c-mid", "b-hard"}));

  // Names compare upper-cased, by character code.
  FakeRide lower("alpha", FakeRide::kUser);
  FakeRide upper("Beta", FakeRide::kUser);
  // Upper-casing makes ALPHA sort before BETA, although a raw 'a' comes after 'B'.
  EXPECT_LT(TqtnRlvRideFilterRec().Compare(lower, upper), 0);
  EXPECT_EQ(TqtnRlvRideFilterRec().Compare(lower, lower), 0);
}

TEST(RideFilterApply, CountriesOfSingleVideoRides) {
  FakeRide a("0001_A", FakeRide::kSingle);
  a.fCountries = {yrn::TyrnCountryRec::ByAbr2("IT")};
  FakeRide b("0002_B", FakeRide::kSingle);
  b.fCountries = {yrn::TyrnCountryRec::ByAbr2("AT")};
  FakeRide c("0003_C", FakeRide::kSingle);
  c.fCountries = {yrn::TyrnCountryRec::ByAbr2("IT")};
  FakeRide none("0004_D", FakeRide::kSingle);
  FakeRide tour("Tour", FakeRide::kCatalogue, 2);
  tour.fCountries = {yrn::TyrnCountryRec::ByAbr2("ES")};
  std::vector<IqtnRlvFilterRide*> rides = {&a, &b, &c, &none, &tour};
  TqtnRlvRideFilterRec filter;
  filter.SetShowSingleVideos(false);  // the country list does not depend on the filter
  const auto result = qtnApplyRideFilter(filter, rides, 0);
  // Ride a and ride c both give IT, so the list holds it once, sorted after AT. The ride without a
  // country adds nothing, and the tour's ES is left out because it is not a single-video ride.
  ASSERT_EQ(result.Countries.size(), 2u);
  EXPECT_EQ(result.Countries[0]->Abr2, "AT");
  EXPECT_EQ(result.Countries[1]->Abr2, "IT");
  // With single videos hidden, only the tour passes, even though the country list above still
  // covers the hidden rides.
  EXPECT_EQ(Names(result.Rides), std::vector<std::string>{"Tour"});
}

TEST(UpperText, UnicodeLettersWhateverTheLocale) {
  EXPECT_EQ(qtnUpperText("abc xyz 09_-"), "ABC XYZ 09_-");
  EXPECT_EQ(qtnUpperText("écrins über ångström"), "ÉCRINS ÜBER ÅNGSTRÖM");
  EXPECT_EQ(qtnUpperText("\xff\xfe"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // bad bytes become U+FFFD
}

}  // namespace
}  // namespace qtn

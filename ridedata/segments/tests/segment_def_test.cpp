/*
 * Checks how segment definitions are read from a route's VIDEO element and laid out: standard
 * series, divided ranges, listed groups, which elements are read, a table of elements that must
 * add nothing, the strict integer parser, strip levels, copies and comparisons. Most tests build
 * XML through ReadVideo and compare every stored field against a TExpected row through ExpectList,
 * so each row is one definition in list order. Stored bounds sit one metre inside the raw ones: a
 * START of 1000 reads back as 1001 and a STOP of 4000 as 3999.
 */
#include "ridedata/segments/segment_def.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

namespace qtn {
namespace {

// What a definition holds, as stored.
struct TExpected {
  std::string Name;
  std::int32_t Start;
  std::int32_t Stop;
  // 6 for definitions from SEG_STD and SEG, 5 for those from SEG_DIV, going by the tables below.
  std::uint8_t Kind;
  std::uint8_t PowerLevel;
  // -1 for every definition not made by SEG_STD; FixedLevel is -1 unless a valid FIX_LEVEL was
  // given.
  std::int32_t StandardLevel;
  std::int32_t FixedLevel;
  // In these tables, true only for the shortened last piece of a standard series.
  bool Partial;
};

// ASSERT on the count returns before any index can run past aExpected. Every definition must also
// carry the SKU passed to ReadSegList, a ride offset of 0 and level 0, because reading assigns
// neither an offset nor a level.
void ExpectList(const TqtnRlvSegmentDefList& aList, const std::vector<TExpected>& aExpected) {
  ASSERT_EQ(aList.Count(), static_cast<std::int32_t>(aExpected.size()));
  for (std::int32_t i = 0; i < aList.Count(); ++i) {
    const TqtnRlvSegmentDef& def = *aList.GetObject(i);
    const TExpected& e = aExpected[static_cast<std::size_t>(i)];
    SCOPED_TRACE(e.Name);
    EXPECT_EQ(def.Name(), e.Name);
    EXPECT_EQ(def.Start(), e.Start);
    EXPECT_EQ(def.Stop(), e.Stop);
    EXPECT_EQ(def.Kind(), e.Kind);
    EXPECT_EQ(def.PowerLevel(), e.PowerLevel);
    EXPECT_EQ(def.StandardLevel(), e.StandardLevel);
    EXPECT_EQ(def.FixedLevel(), e.FixedLevel);
    EXPECT_EQ(def.Partial(), e.Partial);
    EXPECT_EQ(def.SkuText(), "0123");
    EXPECT_EQ(def.RideOffset(), 0.0f);
    EXPECT_EQ(def.Level(), 0);
  }
}

// Reads a VIDEO element holding aSegList.
void ReadVideo(TqtnRlvSegmentDefList& aList, const std::string& aSegList, std::int32_t aRouteLength) {
  pugi::xml_document document;
  const std::string xml = "<VIDEO VIDEO_NAME=\"0123_Test\">" + aSegList + "</VIDEO>";
  ASSERT_TRUE(document.load_string(xml.c_str())) << xml;
  // The SKU goes in separately from VIDEO_NAME, and aRouteLength bounds every range the elements
  // may ask for.
  TqtnRlvSegmentDef::ReadSegList(aList, "0123", document.child("VIDEO"), aRouteLength);
}

TEST(SegmentDefStandard, StandardSeriesOnAThirtyKilometreRoute) {
  struct TCase {
    const char* Label;
    const char* SegList;
    std::vector<TExpected> Expected;
  };
  // Defaults traced: the 10 km series starts at SHF 100 + 200 = 300 (stored 301), ends at 10300
  // (stored 10299), and the next piece starts 100 m later at 10400. The third piece is cut at
  // 29700, the same end as Full distance, and is marked partial.
  const TCase cases[] = {
      {"defaults",
       "<SEG_LIST><SEG_STD/></SEG_LIST>",
       {
           {"10km TT - 0", 301, 10299, 6, 6, 1, -1, false},
           {"10km TT - 1", 10401, 20399, 6, 6, 1, -1, false},
           {"10km TT - 2", 20501, 29699, 6, 6, 1, -1, true},
           {"10mi TT - 0", 401, 16492, 6, 3, 2, -1, false},
           {"10mi TT - 1", 16594, 29699, 6, 3, 2, -1, true},
           {"Full distance", 101, 29699, 6, 1, 5, -1, false},
       }},
      // Shifted by 9500 m: the 10 km series' second piece would end at 29800 m,
      // beyond LEN - 100, so it ends after piece 0 without a shortened piece.
      {"series reaching the end",
       "<SEG_LIST><SEG_STD SHF=\"9500\"/></SEG_LIST>",
       {
           {"10km TT - 0", 9701, 19699, 6, 6, 1, -1, false},
           {"10mi TT - 0", 9801, 25892, 6, 3, 2, -1, false},
           {"10mi TT - 1", 25994, 29699, 6, 3, 2, -1, true},
           {"Full distance", 101, 29699, 6, 1, 5, -1, false},
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TqtnRlvSegmentDefList list;
    ReadVideo(list, c.SegList, 30000);
    ExpectList(list, c.Expected);
  }
}

// Equal results show that SEG_STD without attributes uses LEN 29800 and SHF 100 on a 30000 m
// route.
TEST(SegmentDefStandard, ExplicitLenAndShiftGiveTheSameAsDefaults) {
  TqtnRlvSegmentDefList defaults;
  TqtnRlvSegmentDefList explicitValues;
  ReadVideo(defaults, "<SEG_LIST><SEG_STD/></SEG_LIST>", 30000);
  ReadVideo(explicitValues, "<SEG_LIST><SEG_STD LEN=\"29800\" SHF=\"100\"/></SEG_LIST>", 30000);
  ASSERT_EQ(defaults.Count(), explicitValues.Count());
  for (std::int32_t i = 0; i < defaults.Count(); ++i) {
    EXPECT_EQ(defaults.GetObject(i)->Start(), explicitValues.GetObject(i)->Start());
    EXPECT_EQ(defaults.GetObject(i)->Stop(), explicitValues.GetObject(i)->Stop());
  }
}


TEST(SegmentDefStandard, ShortRestGetsNoShortenedPiece) {
  // LEN 21500: two 10 km pieces up to 20400, a rest of 900 m (<= 1000).
  TqtnRlvSegmentDefList list;
  // The series starts at SHF 100 + 200 = 300, so the pieces are 300..10300 and 10400..20400
  // (stored 10401..20399).
  TqtnRlvSegmentDef::AddStandardSeries(list, "0123", "10km TT", 10000, 6, 200, 1, 21500, 100);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetObject(1)->Stop(), 20399);
}

// Traced: each piece spans 866 m, starting 100 m after START or after the previous piece
// (1100..1966, 2066..2932, 3032..3898, each stored 1 m inside). The whole range 1000..4000 is
// listed last under the bare name.
TEST(SegmentDefDivision, ClimbExample) {
  const std::vector<TExpected> expected = {
      {"Climb 0", 1101, 1965, 5, 3, -1, -1, false},
      {"Climb 1", 2067, 2931, 5, 3, -1, -1, false},
      {"Climb 2", 3033, 3897, 5, 3, -1, -1, false},
      {"Climb", 1001, 3999, 5, 3, -1, -1, false},
  };
  TqtnRlvSegmentDefList fromXml;
  ReadVideo(fromXml,
            "<SEG_LIST><SEG_DIV NAME=\"Climb\" POWER_LEVEL=\"3\" COUNT=\"3\" START=\"1000\" "
            "STOP=\"4000\"/></SEG_LIST>",
            10000);
  ExpectList(fromXml, expected);

  // The same from plain attribute values.
  TqtnRlvSegmentDefList fromValues;
  // ReadSegDiv returns how many definitions it added: the three pieces plus the whole range.
  EXPECT_EQ(TqtnRlvSegmentDef::ReadSegDiv(fromValues, "0123",
                                          TqtnRlvSegmentDef::TSegDivAttrs{"Climb", "3", "3", "1000", "4000"},
                                          10000),
            4);
  ExpectList(fromValues, expected);
}

// Minus and Letter are dropped because FIX_LEVEL must be a non-negative integer. Fixed keeps its
// FIX_LEVEL in FixedLevel while PowerLevel still comes from POWER_LEVEL.
TEST(SegmentDefGroup, ListedSegmentsAndFixedLevels) {
  TqtnRlvSegmentDefList list;
  ReadVideo(list,
            "<SEG_LIST><SEG_GRP>"
            "<SEG NAME=\"Sprint\" POWER_LEVEL=\"6\" START=\"5000\" STOP=\"5400\"/>"
            "<SEG NAME=\"Fixed\" POWER_LEVEL=\"2\" FIX_LEVEL=\"2\" START=\"100\" STOP=\"900\"/>"
            "<SEG NAME=\"Minus\" POWER_LEVEL=\"2\" FIX_LEVEL=\"-1\" START=\"100\" STOP=\"900\"/>"
            "<SEG NAME=\"Letter\" POWER_LEVEL=\"2\" FIX_LEVEL=\"x\" START=\"100\" STOP=\"900\"/>"
            "<SEG NAME=\"Tiny\" POWER_LEVEL=\"0\" START=\"10\" STOP=\"11\"/>"
            "</SEG_GRP></SEG_LIST>",
            10000);
  ExpectList(list, {
                       {"Sprint", 5001, 5399, 6, 6, -1, -1, false},
                       {"Fixed", 101, 899, 6, 2, -1, 2, false},
                       // Stored start 11 passes stored stop 10: swapped.
                       {"Tiny", 10, 11, 6, 0, -1, -1, false},
                   });
}

// Only the first SEG_GRP and the first SEG_DIV are read. Divisions come first in the list even
// though the group comes first in the XML, and each division lists its pieces before the whole
// range ("D 0" before "D"). B and E are ignored.
TEST(SegmentDefList, OnlyTheFirstOfEachElementInFixedOrder) {
  TqtnRlvSegmentDefList list;
  ReadVideo(list,
            "<SEG_LIST>"
            "<SEG_GRP><SEG NAME=\"A\" POWER_LEVEL=\"1\" START=\"100\" STOP=\"900\"/></SEG_GRP>"
            "<SEG_GRP><SEG NAME=\"B\" POWER_LEVEL=\"1\" START=\"100\" STOP=\"900\"/></SEG_GRP>"
            "<SEG_DIV NAME=\"D\" POWER_LEVEL=\"1\" COUNT=\"1\" START=\"0\" STOP=\"500\"/>"
            "<SEG_DIV NAME=\"E\" POWER_LEVEL=\"1\" COUNT=\"1\" START=\"0\" STOP=\"500\"/>"
            "</SEG_LIST>",
            10000);
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < list.Count(); ++i) names.push_back(list.GetObject(i)->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"D 0", "D", "A"}));

  // With no SEG_LIST at all, nothing is added and nothing fails.
  TqtnRlvSegmentDefList none;
  ReadVideo(none, "", 10000);
  EXPECT_EQ(none.Count(), 0);
}

// Elements that add nothing. Large values are checked in 64 bits: COUNT
// 20,000,000 overflows "COUNT x 200 + 100" in 32 bits and would pass.
struct TRejected {
  const char* What;
  const char* Element;
  std::int32_t RouteLength;
};

// Lets gtest print the What label instead of raw bytes when a case fails.
void PrintTo(const TRejected& aCase, std::ostream* aOut) { *aOut << aCase.What; }

class SegmentDefRejected : public ::testing::TestWithParam<TRejected> {};

// Each case gets its own list, so one rejected element cannot hide behind another's output.
TEST_P(SegmentDefRejected, AddsNothing) {
  const TRejected& c = GetParam();
  TqtnRlvSegmentDefList list;
  ReadVideo(list, std::string("<SEG_LIST>") + c.Element + "</SEG_LIST>", c.RouteLength);
  EXPECT_EQ(list.Count(), 0) << c.What;
}

// The attribute text is spliced into the element by adjacent string-literal concatenation; both
// macros are undefined right after the table.
#define DIV(attrs) "<SEG_DIV NAME=\"Climb\" POWER_LEVEL=\"3\" " attrs "/>"
#define SEG(attrs) "<SEG_GRP><SEG " attrs "/></SEG_GRP>"

// Worked bounds from the table: LEN 30101 exceeds 30000 + 100; a COUNT 3 range of 699 m is one
// short of 3 x 200 + 100 = 700; STOP 9950 exceeds 10000 - 100. Cases are named by index, because
// gtest test names may hold only letters, digits and underscores and What holds spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, SegmentDefRejected,
    ::testing::Values(
        TRejected{"SEG_STD LEN above route + 100", "<SEG_STD LEN=\"30101\"/>", 30000},
        TRejected{"SEG_STD negative SHF", "<SEG_STD SHF=\"-1\"/>", 30000},
        TRejected{"SEG_STD SHF beyond LEN", "<SEG_STD SHF=\"2147483647\"/>", 30000},
        TRejected{"SEG_STD LEN 0", "<SEG_STD LEN=\"0\"/>", 30000},
        TRejected{"SEG_STD LEN negative", "<SEG_STD LEN=\"-2147483648\"/>", 30000},
        TRejected{"SEG_STD LEN too short", "<SEG_STD LEN=\"299\"/>", 30000},
        TRejected{"SEG_STD default LEN on a short route", "<SEG_STD/>", 450},
        TRejected{"SEG_DIV COUNT 0", DIV("COUNT=\"0\" START=\"1000\" STOP=\"4000\""), 10000},
        TRejected{"SEG_DIV COUNT -1", DIV("COUNT=\"-1\" START=\"1000\" STOP=\"4000\""), 10000},
        TRejected{"SEG_DIV COUNT 20,000,000",
                  DIV("COUNT=\"20000000\" START=\"0\" STOP=\"2000000000\""), 2100000000},
        TRejected{"SEG_DIV COUNT above the cap",
                  DIV("COUNT=\"1001\" START=\"0\" STOP=\"1000000\""), 2000000},
        TRejected{"SEG_DIV COUNT beyond 32 bits",
                  DIV("COUNT=\"4294967297\" START=\"1000\" STOP=\"4000\""), 10000},
        TRejected{"SEG_DIV COUNT not a number", DIV("COUNT=\"3x\" START=\"1000\" STOP=\"4000\""), 10000},
        TRejected{"SEG_DIV COUNT missing", DIV("START=\"1000\" STOP=\"4000\""), 10000},
        TRejected{"SEG_DIV range too short", DIV("COUNT=\"3\" START=\"1000\" STOP=\"1699\""), 10000},
        TRejected{"SEG_DIV START not below STOP", DIV("COUNT=\"1\" START=\"4000\" STOP=\"4000\""), 10000},
        TRejected{"SEG_DIV STOP beyond the route", DIV("COUNT=\"1\" START=\"1000\" STOP=\"10001\""), 10000},
        TRejected{"SEG_DIV range above route - 100", DIV("COUNT=\"1\" START=\"0\" STOP=\"9950\""), 10000},
        TRejected{"SEG_DIV negative START", DIV("COUNT=\"1\" START=\"-100\" STOP=\"4000\""), 10000},
        TRejected{"SEG_DIV blank NAME",
                  "<SEG_DIV NAME=\"  \" POWER_LEVEL=\"3\" COUNT=\"1\" START=\"0\" STOP=\"4000\"/>", 10000},
        TRejected{"SEG_DIV POWER_LEVEL 7",
                  "<SEG_DIV NAME=\"C\" POWER_LEVEL=\"7\" COUNT=\"1\" START=\"0\" STOP=\"4000\"/>", 10000},
        TRejected{"SEG FIX_LEVEL -1",
                  SEG("NAME=\"S\" POWER_LEVEL=\"1\" FIX_LEVEL=\"-1\" START=\"100\" STOP=\"900\""), 10000},
        TRejected{"SEG FIX_LEVEL x",
                  SEG("NAME=\"S\" POWER_LEVEL=\"1\" FIX_LEVEL=\"x\" START=\"100\" STOP=\"900\""), 10000},
        TRejected{"SEG FIX_LEVEL empty",
                  SEG("NAME=\"S\" POWER_LEVEL=\"1\" FIX_LEVEL=\"\" START=\"100\" STOP=\"900\""), 10000},
        TRejected{"SEG POWER_LEVEL -1", SEG("NAME=\"S\" POWER_LEVEL=\"-1\" START=\"100\" STOP=\"900\""), 10000},
        TRejected{"SEG POWER_LEVEL missing", SEG("NAME=\"S\" START=\"100\" STOP=\"900\""), 10000},
        TRejected{"SEG negative START", SEG("NAME=\"S\" POWER_LEVEL=\"1\" START=\"-1\" STOP=\"900\""), 10000},
        TRejected{"SEG reversed", SEG("NAME=\"S\" POWER_LEVEL=\"1\" START=\"900\" STOP=\"100\""), 10000},
        TRejected{"SEG STOP beyond the route",
                  SEG("NAME=\"S\" POWER_LEVEL=\"1\" START=\"100\" STOP=\"10001\""), 10000},
        TRejected{"SEG STOP beyond 32 bits",
                  SEG("NAME=\"S\" POWER_LEVEL=\"1\" START=\"100\" STOP=\"4294967396\""), 10000},
        TRejected{"SEG no NAME", SEG("POWER_LEVEL=\"1\" START=\"100\" STOP=\"900\""), 10000}),
    [](const ::testing::TestParamInfo<TRejected>& aInfo) { return std::to_string(aInfo.index); });

#undef DIV
#undef SEG

// ParseInt accepts surrounding spaces, a leading plus sign and the full 32-bit range. It returns
// nullopt for overflow, exponents, hex, empty text, inner spaces and a missing attribute (nullopt
// in).
TEST(SegmentDefParse, StrictDecimalIntegers) {
  struct TCase {
    std::optional<std::string_view> Text;
    std::optional<std::int32_t> Value;
  };
  const TCase cases[] = {
      {"100", 100},
      {" 100 ", 100},
      {"+5", 5},
      {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"2147483648", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {"12 3", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const TCase& c : cases) {
    // value_or labels the absent-attribute case so the failure message still names it.
    EXPECT_EQ(TqtnRlvSegmentDef::ParseInt(c.Text), c.Value) << c.Text.value_or("(missing)");
  }
}

// The shorter of two overlapping segments keeps level 0 and the longer moves up to 1.
TEST(SegmentDefLevels, OverlappingListedSegmentsMoveUp) {
  TqtnRlvSegmentDefList list;
  TqtnRlvSegmentDef* longer = TqtnRlvSegmentDef::Create(list, 0, 6, "0123", "Long", 0, 5000);
  TqtnRlvSegmentDef* shorter = TqtnRlvSegmentDef::Create(list, 0, 6, "0123", "Short", 2000, 3000);
  // Going by both tests, AssignStripLevels returns the highest level it assigned.
  EXPECT_EQ(TqtnRlvSegmentDef::AssignStripLevels(list), 1);
  EXPECT_EQ(shorter->GetLevel(), 0);
  EXPECT_EQ(longer->GetLevel(), 1);

  // The standard level 5 passed here becomes this definition's level and the new highest level,
  // while the levels computed earlier stay.
  TqtnRlvSegmentDef* full = TqtnRlvSegmentDef::CreateStandard(list, 1, 6, "0123", "Full distance", 100, 29700, 5);
  EXPECT_EQ(TqtnRlvSegmentDef::AssignStripLevels(list), 5);
  EXPECT_EQ(longer->GetLevel(), 1);
  EXPECT_EQ(full->GetLevel(), 5);
  // The overlay's row: the computed level, not the standard one.
  EXPECT_EQ(full->GetPowerLevel(), 0);
  EXPECT_EQ(longer->GetPowerLevel(), 1);
}

// Levels are given shortest first, and a segment moves up only past segments it overlaps at its
// current level.
TEST(SegmentDefLevels, ChainsOfOverlapsAndFixedLevels) {
  TqtnRlvSegmentDefList list;
  TqtnRlvSegmentDef* a = TqtnRlvSegmentDef::Create(list, 0, 6, "0123", "A", 1000, 2000);
  TqtnRlvSegmentDef* b = TqtnRlvSegmentDef::Create(list, 0, 6, "0123", "B", 1500, 3500);
  TqtnRlvSegmentDef* c = TqtnRlvSegmentDef::Create(list, 0, 6, "0123", "C", 3000, 6000);
  TqtnRlvSegmentDef* apart = TqtnRlvSegmentDef::Create(list, 0, 6, "0123", "Apart", 8000, 8500);
  TqtnRlvSegmentDef* fixed = TqtnRlvSegmentDef::CreateFixed(list, 0, 6, "0123", "Fixed", 1000, 2000, 3);
  // A (1000 m) and Apart (500 m) sort before B (2000 m) and C (3000 m).
  EXPECT_EQ(TqtnRlvSegmentDef::AssignStripLevels(list), 3);
  EXPECT_EQ(apart->GetLevel(), 0);
  EXPECT_EQ(a->GetLevel(), 0);
  EXPECT_EQ(b->GetLevel(), 1);  // overlaps A
  EXPECT_EQ(c->GetLevel(), 0);  // overlaps only B, which moved up
  EXPECT_EQ(fixed->GetLevel(), 3);
  EXPECT_EQ(fixed->GetPowerLevel(), 3);
  fixed->SetLevel(0);  // a fixed level wins over the computed one
  EXPECT_EQ(fixed->GetPowerLevel(), 3);
  EXPECT_EQ(b->GetPowerLevel(), 1);
}

// Copy gets its own ride offset and keeps the bounds, level, fixed level and partial flag. The
// list count stays 1, so the copy is not added to the list.
TEST(SegmentDef, CopyRangeAndComparison) {
  TqtnRlvSegmentDefList list;
  TqtnRlvSegmentDef* def = TqtnRlvSegmentDef::CreateFixed(list, 4, 6, "0123", "S", 100, 900, 2);
  def->SetLevel(7);
  def->SetPartial(true);
  const auto copy = def->Copy(1500.5f);
  EXPECT_EQ(copy->RideOffset(), 1500.5f);
  EXPECT_EQ(copy->Start(), 101);
  EXPECT_EQ(copy->Stop(), 899);
  EXPECT_EQ(copy->Level(), 7);
  EXPECT_EQ(copy->FixedLevel(), 2);
  EXPECT_TRUE(copy->Partial());
  EXPECT_EQ(list.Count(), 1);

  // LiesWithin compares against the stored bounds 101..899, so a range starting at 102 no longer
  // holds it.
  EXPECT_TRUE(def->LiesWithin(101, 899));
  EXPECT_FALSE(def->LiesWithin(102, 899));
  TqtnRlvSegmentDefList other;
  const TqtnRlvSegmentDef* touching = TqtnRlvSegmentDef::Create(other, 0, 6, "0123", "T", 898, 2000);
  const TqtnRlvSegmentDef* after = TqtnRlvSegmentDef::Create(other, 0, 6, "0123", "U", 899, 2000);
  EXPECT_TRUE(def->Overlaps(*touching));  // stop 899 on touching's start 899
  EXPECT_FALSE(def->Overlaps(*after));    // after starts at 900

  // CreateKey makes a definition holding only a SKU, for lookups; "0123" compares below "0124",
  // and a definition equals itself.
  const auto key = TqtnRlvSegmentDef::CreateKey("0124");
  EXPECT_LT(TqtnRlvSegmentDef::CompareSku(def, key.get()), 0);
  EXPECT_EQ(TqtnRlvSegmentDef::CompareSku(def, def), 0);
}

}  // namespace
}  // namespace qtn

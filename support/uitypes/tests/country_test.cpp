/*
 * Checks the country table through its public calls: code look-ups in any letter case, the rows
 * and their order, agreement with the iso-codes JSON data when it is installed, the
 * case-insensitive select list and its conversion to rows, and adding rows to arrays sorted by
 * each key. Row identity is checked by address, since every look-up returns a pointer into the one
 * table.
 */
#include "support/uitypes/country.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>

namespace yrn {
namespace {

TEST(CountryTable, LookUpByCodeInAnyCase) {
  struct Case {
    const char* Code;
    const char* Name;  // nullptr: no row
  };
  // "GB" finds nothing because the table keeps the United Kingdom as "UK"; "CW" is one of the
  // codes not listed; the empty code and the three-letter "FRA" do not match any two-letter code.
  const Case abr2[] = {{"fr", "France"}, {"FR", "France"}, {"fR", "France"}, {"GB", nullptr},
                       {"UK", "United Kingdom"}, {"uk", "United Kingdom"}, {"PG", "Papua New Guinea"},
                       {"AN", "Netherlands Antilles"}, {"CW", nullptr}, {"", nullptr}, {"FRA", nullptr}};
  for (const Case& c : abr2) {
    const TyrnCountryRec* row = TyrnCountryRec::ByAbr2(c.Code);
    if (c.Name == nullptr) {
      EXPECT_EQ(row, nullptr) << c.Code;
    } else {
      ASSERT_NE(row, nullptr) << c.Code;
      EXPECT_EQ(row->Name, c.Name);
    }
  }
  // No null check is needed here: the loop above ran ASSERT_NE on "PG", which ends the test if it
  // was not found.
  const TyrnCountryRec* png = TyrnCountryRec::ByAbr2("PG");
  EXPECT_EQ(png->Abr3, "PNG");
  EXPECT_EQ(png->Numeric, 598);

  const TyrnCountryRec* arg = TyrnCountryRec::ByAbr3("arg");
  ASSERT_NE(arg, nullptr);
  EXPECT_EQ(arg->Name, "Argentina");
  EXPECT_EQ(TyrnCountryRec::ByAbr3("XYZ"), nullptr);
  // The three-letter code follows the standard while the two-letter one does not, so "gbr" and
  // "uk" lead to the same row.
  EXPECT_EQ(TyrnCountryRec::ByAbr3("gbr"), TyrnCountryRec::ByAbr2("uk"));
  // The same row every time: rows are referred to by address.
  EXPECT_EQ(TyrnCountryRec::ByAbr2("fr"), TyrnCountryRec::ByAbr3("FRA"));
}

TEST(CountryTable, RowsInTableOrderWithUpperCaseCopies) {
  const auto rows = TyrnCountryRec::All();
  ASSERT_EQ(rows.size(), 247u);
  EXPECT_EQ(rows.front().Abr2, "AF");
  EXPECT_EQ(rows[1].Name, "ALA Aland Islands");
  EXPECT_EQ(rows.back().Name, "Zimbabwe");
  std::set<std::string> abr2, abr3;
  for (const TyrnCountryRec& row : rows) {
    // insert(...).second is false when the set already holds the code, so each two- and
    // three-letter code must appear only once.
    EXPECT_TRUE(abr2.insert(row.Abr2).second) << row.Abr2;
    EXPECT_TRUE(abr3.insert(row.Abr3).second) << row.Abr3;
    EXPECT_EQ(row.Abr2.size(), 2u);
    EXPECT_EQ(row.Abr3.size(), 3u);
    // Both look-ups must return the address of this very element of All(), not a copy.
    EXPECT_EQ(TyrnCountryRec::ByAbr2(row.Abr2), &row);
    EXPECT_EQ(TyrnCountryRec::ByAbr3(row.Abr3), &row);
  }
  // The upper-case copy keeps the apostrophe and the space of the name.
  EXPECT_EQ(TyrnCountryRec::ByAbr2("ci")->NameUpper, "COTE D'IVOIRE");
}

// Three-letter and numeric codes against Debian's ISO 3166-1 data, with the
// table's own differences.
TEST(CountryTable, CodesAgreeWithIsoCodesData) {
  const std::filesystem::path file = "/usr/share/iso-codes/json/iso_3166-1.json";
  // Without the data file the test is reported as skipped rather than failed.
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "iso-codes data not installed: " << file;
  std::ifstream in(file);
  const nlohmann::json doc = nlohmann::json::parse(in);
  std::map<std::string, nlohmann::json> iso;
  // Entries of the "3166-1" array keyed by two-letter code, so each row can find its standard
  // entry.
  for (const auto& entry : doc.at("3166-1")) iso[entry.at("alpha_2").get<std::string>()] = entry;

  for (const TyrnCountryRec& row : TyrnCountryRec::All()) {
    if (row.Abr2 == "AN") {  // withdrawn from the standard, kept here
      EXPECT_EQ(iso.count("AN"), 0u);
      EXPECT_EQ(row.Abr3, "ANT");
      EXPECT_EQ(row.Numeric, 530);
      continue;
    }
    // The table's "UK" is looked up under the standard's "GB".
    const std::string standard = row.Abr2 == "UK" ? "GB" : row.Abr2;
    ASSERT_EQ(iso.count(standard), 1u) << row.Abr2;
    const nlohmann::json& entry = iso[standard];
    EXPECT_EQ(row.Abr3, entry.at("alpha_3").get<std::string>()) << row.Abr2;
    // The JSON holds the numeric code as text, possibly zero-padded, so std::stoi turns it into a
    // number before comparing.
    const int numeric = std::stoi(entry.at("numeric").get<std::string>());
    if (row.Abr2 == "SD") {
      EXPECT_EQ(numeric, 729);  // the standard's code since 2011
      EXPECT_EQ(row.Numeric, 736);
    } else {
      EXPECT_EQ(row.Numeric, numeric) << row.Abr2;
    }
  }
  // Every country of the standard is listed, except the three that came
  // from the Netherlands Antilles.
  for (const auto& [code, entry] : iso) {
    if (code == "BQ" || code == "CW" || code == "SX") {
      EXPECT_EQ(TyrnCountryRec::ByAbr2(code), nullptr) << code;
      continue;
    }
    // Looked up by three-letter code so that GBR matches the table's UK row.
    EXPECT_NE(TyrnCountryRec::ByAbr3(entry.at("alpha_3").get<std::string>()), nullptr) << code;
  }
}

TEST(CountrySelect, SortedCaseInsensitiveWithoutDuplicates) {
  auto select = TyrnCountryRec::NewSelect();
  // The second "IT" and "Fr" are ignored as duplicates, and "fr" keeps the spelling first added.
  // Sorting without regard to case gives AT, fr, IT; plain byte order would have put "IT" before
  // "fr".
  for (const char* code : {"IT", "fr", "IT", "AT", "Fr"}) select->Add(code);
  ASSERT_EQ(select->Count(), 3);
  EXPECT_EQ((*select)[0], "AT");
  EXPECT_EQ((*select)[1], "fr");
  EXPECT_EQ((*select)[2], "IT");
  // The lower-case "fr" still resolves to France, because the look-up ignores case.
  const TyrnCountryArray rows = TyrnCountryRec::SelectByAbr2(*select);
  ASSERT_EQ(yrnCountryArrayCount(rows), 3);
  EXPECT_EQ(rows[0]->Name, "Austria");
  EXPECT_EQ(rows[1]->Name, "France");
  EXPECT_EQ(rows[2]->Name, "Italy");
}

TEST(CountrySelect, UnknownCodeRaises) {
  auto select = TyrnCountryRec::NewSelect();
  select->Add("FR");
  // "GB" is not in the table, so converting this list must raise.
  select->Add("GB");
  try {
    TyrnCountryRec::SelectByAbr2(*select);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TyrnCountryRec.SelectByAbr2: Unknown country: GB");
  }
}

TEST(CountryArray, AddSortedByEachKey) {
  const TyrnCountryRec* italy = TyrnCountryRec::ByAbr2("IT");
  const TyrnCountryRec* austria = TyrnCountryRec::ByAbr2("AT");
  const TyrnCountryRec* germany = TyrnCountryRec::ByAbr2("DE");

  TyrnCountryArray byName;
  EXPECT_EQ(yrnCountryArrayAddSorted(byName, italy, yrnCountryKeyName), 0);
  EXPECT_EQ(yrnCountryArrayAddSorted(byName, austria, yrnCountryKeyName), 0);
  // A second Italy is refused with -1 and leaves the array as it was.
  EXPECT_EQ(yrnCountryArrayAddSorted(byName, italy, yrnCountryKeyName), -1);
  EXPECT_EQ(byName, (TyrnCountryArray{austria, italy}));

  // Germany: DE/DEU/276; Austria: AT/AUT/40; Italy: IT/ITA/380.
  struct Case {
    int Key;
    TyrnCountryArray Expected;
  };
  // For these three rows every key gives the same order: Austria, Germany, Italy by name; AT, DE,
  // IT; AUT, DEU, ITA; and 40, 276, 380.
  const Case cases[] = {{yrnCountryKeyAbr2, {austria, germany, italy}},
                        {yrnCountryKeyAbr3, {austria, germany, italy}},
                        {yrnCountryKeyNumeric, {austria, germany, italy}},
                        {yrnCountryKeyName, {austria, germany, italy}}};
  for (const Case& c : cases) {
    TyrnCountryArray array;
    // Germany is offered twice; the second add returns -1, so each array ends with three rows.
    for (const TyrnCountryRec* row : {italy, germany, austria, germany}) yrnCountryArrayAddSorted(array, row, c.Key);
    EXPECT_EQ(array, c.Expected) << c.Key;
  }
  // The numeric key really sorts by number: Sweden (752) after Spain (724),
  // Afghanistan (4) first.
  TyrnCountryArray numeric;
  // Expected order by number: Afghanistan 4, Spain 724, Sweden 752.
  for (const char* code : {"SE", "ES", "AF"}) yrnCountryArrayAddSorted(numeric, TyrnCountryRec::ByAbr2(code), yrnCountryKeyNumeric);
  EXPECT_EQ(numeric[0]->Abr2, "AF");
  EXPECT_EQ(numeric[1]->Abr2, "ES");
  EXPECT_EQ(numeric[2]->Abr2, "SE");
}

}  // namespace
}  // namespace yrn

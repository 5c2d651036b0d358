/*
 * Holds a built-in list of countries, with names, two- and three-letter codes and numbers, and
 * answers lookups on it. On first use the raw table is copied into rows that carry upper-cased
 * copies of the name and codes, and two pointer indexes sorted by the upper-cased codes are built.
 * Code lookups upper-case the query and binary-search the matching index. TyrnCountrySelect
 * collects codes in case-insensitive order without duplicates, SelectByAbr2 turns those codes into
 * row pointers, and yrnCountryArrayAddSorted keeps arrays of row pointers sorted by a chosen key.
 */
#include "support/uitypes/country.h"

#include <algorithm>
#include <stdexcept>

#include "support/text/ascii_text.h"

namespace yrn {

namespace {

// The compile-time form of one row; Table copies each into a TyrnCountryRec with upper-cased keys.
struct TRawCountry {
  const char* Name;
  const char* Abr2;
  const char* Abr3;
  std::uint16_t Numeric;
};

// Table order is the order the rider sees in lists that are not sorted.
constexpr TRawCountry kCountries[] = {
    {"Afghanistan", "AF", "AFG", 4},
    {"ALA Aland Islands", "AX", "ALA", 248},
    {"Albania", "AL", "ALB", 8},
    {"Algeria", "DZ", "DZA", 12},
    {"American Samoa", "AS", "ASM", 16},
    {"Andorra", "AD", "AND", 20},
    {"Angola", "AO", "AGO", 24},
    {"Anguilla", "AI", "AIA", 660},
    {"Antarctica", "AQ", "ATA", 10},
    {"Antigua and Barbuda", "AG", "ATG", 28},
    {"Argentina", "AR", "ARG", 32},
    {"Armenia", "AM", "ARM", 51},
    {"Aruba", "AW", "ABW", 533},
    {"Australia", "AU", "AUS", 36},
    {"Austria", "AT", "AUT", 40},
    {"Azerbaijan", "AZ", "AZE", 31},
    {"Bahamas", "BS", "BHS", 44},
    {"Bahrain", "BH", "BHR", 48},
    {"Bangladesh", "BD", "BGD", 50},
    {"Barbados", "BB", "BRB", 52},
    {"Belarus", "BY", "BLR", 112},
    {"Belgium", "BE", "BEL", 56},
    {"Belize", "BZ", "BLZ", 84},
    {"Benin", "BJ", "BEN", 204},
    {"Bermuda", "BM", "BMU", 60},
    {"Bhutan", "BT", "BTN", 64},
    {"Bolivia", "BO", "BOL", 68},
    {"Bosnia and Herzegovina", "BA", "BIH", 70},
    {"Botswana", "BW", "BWA", 72},
    {"Bouvet Island", "BV", "BVT", 74},
    {"Brazil", "BR", "BRA", 76},
    {"British Virgin Islands", "VG", "VGB", 92},
    {"British Indian Ocean Territory", "IO", "IOT", 86},
    {"Brunei Darussalam", "BN", "BRN", 96},
    {"Bulgaria", "BG", "BGR", 100},
    {"Burkina Faso", "BF", "BFA", 854},
    {"Burundi", "BI", "BDI", 108},
    {"Cambodia", "KH", "KHM", 116},
    {"Cameroon", "CM", "CMR", 120},
    {"Canada", "CA", "CAN", 124},
    {"Cape Verde", "CV", "CPV", 132},
    {"Cayman Islands", "KY", "CYM", 136},
    {"Central African Republic", "CF", "CAF", 140},
    {"Chad", "TD", "TCD", 148},
    {"Chile", "CL", "CHL", 152},
    {"China", "CN", "CHN", 156},
    {"Hong Kong, SAR China", "HK", "HKG", 344},
    {"Macao, SAR China", "MO", "MAC", 446},
    {"Christmas Island", "CX", "CXR", 162},
    {"Cocos (Keeling) Islands", "CC", "CCK", 166},
    {"Colombia", "CO", "COL", 170},
    {"Comoros", "KM", "COM", 174},
    {"Congo (Brazzaville)", "CG", "COG", 178},
    {"Congo, (Kinshasa)", "CD", "COD", 180},
    {"Cook Islands", "CK", "COK", 184},
    {"Costa Rica", "CR", "CRI", 188},
    {"Cote d'Ivoire", "CI", "CIV", 384},
    {"Croatia", "HR", "HRV", 191},
    {"Cuba", "CU", "CUB", 192},
    {"Cyprus", "CY", "CYP", 196},
    {"Czech Republic", "CZ", "CZE", 203},
    {"Denmark", "DK", "DNK", 208},
    {"Djibouti", "DJ", "DJI", 262},
    {"Dominica", "DM", "DMA", 212},
    {"Dominican Republic", "DO", "DOM", 214},
    {"Ecuador", "EC", "ECU", 218},
    {"Egypt", "EG", "EGY", 818},
    {"El Salvador", "SV", "SLV", 222},
    {"Equatorial Guinea", "GQ", "GNQ", 226},
    {"Eritrea", "ER", "ERI", 232},
    {"Estonia", "EE", "EST", 233},
    {"Ethiopia", "ET", "ETH", 231},
    {"Falkland Islands (Malvinas)", "FK", "FLK", 238},
    {"Faroe Islands", "FO", "FRO", 234},
    {"Fiji", "FJ", "FJI", 242},
    {"Finland", "FI", "FIN", 246},
    {"France", "FR", "FRA", 250},
    {"French Guiana", "GF", "GUF", 254},
    {"French Polynesia", "PF", "PYF", 258},
    {"French Southern Territories", "TF", "ATF", 260},
    {"Gabon", "GA", "GAB", 266},
    {"Gambia", "GM", "GMB", 270},
    {"Georgia", "GE", "GEO", 268},
    {"Germany", "DE", "DEU", 276},
    {"Ghana", "GH", "GHA", 288},
    {"Gibraltar", "GI", "GIB", 292},
    {"Greece", "GR", "GRC", 300},
    {"Greenland", "GL", "GRL", 304},
    {"Grenada", "GD", "GRD", 308},
    {"Guadeloupe", "GP", "GLP", 312},
    {"Guam", "GU", "GUM", 316},
    {"Guatemala", "GT", "GTM", 320},
    {"Guernsey", "GG", "GGY", 831},
    {"Guinea", "GN", "GIN", 324},
    {"Guinea-Bissau", "GW", "GNB", 624},
    {"Guyana", "GY", "GUY", 328},
    {"Haiti", "HT", "HTI", 332},
    {"Heard and Mcdonald Islands", "HM", "HMD", 334},
    {"Holy See (Vatican City State)", "VA", "VAT", 336},
    {"Honduras", "HN", "HND", 340},
    {"Hungary", "HU", "HUN", 348},
    {"Iceland", "IS", "ISL", 352},
    {"India", "IN", "IND", 356},
    {"Indonesia", "ID", "IDN", 360},
    {"Iran, Islamic Republic of", "IR", "IRN", 364},
    {"Iraq", "IQ", "IRQ", 368},
    {"Ireland", "IE", "IRL", 372},
    {"Isle of Man", "IM", "IMN", 833},
    {"Israel", "IL", "ISR", 376},
    {"Italy", "IT", "ITA", 380},
    {"Jamaica", "JM", "JAM", 388},
    {"Japan", "JP", "JPN", 392},
    {"Jersey", "JE", "JEY", 832},
    {"Jordan", "JO", "JOR", 400},
    {"Kazakhstan", "KZ", "KAZ", 398},
    {"Kenya", "KE", "KEN", 404},
    {"Kiribati", "KI", "KIR", 296},
    {"Korea (North)", "KP", "PRK", 408},
    {"Korea (South)", "KR", "KOR", 410},
    {"Kuwait", "KW", "KWT", 414},
    {"Kyrgyzstan", "KG", "KGZ", 417},
    {"Laos", "LA", "LAO", 418},
    {"Latvia", "LV", "LVA", 428},
    {"Lebanon", "LB", "LBN", 422},
    {"Lesotho", "LS", "LSO", 426},
    {"Liberia", "LR", "LBR", 430},
    {"Libya", "LY", "LBY", 434},
    {"Liechtenstein", "LI", "LIE", 438},
    {"Lithuania", "LT", "LTU", 440},
    {"Luxembourg", "LU", "LUX", 442},
    {"Macedonia, Republic of", "MK", "MKD", 807},
    {"Madagascar", "MG", "MDG", 450},
    {"Malawi", "MW", "MWI", 454},
    {"Malaysia", "MY", "MYS", 458},
    {"Maldives", "MV", "MDV", 462},
    {"Mali", "ML", "MLI", 466},
    {"Malta", "MT", "MLT", 470},
    {"Marshall Islands", "MH", "MHL", 584},
    {"Martinique", "MQ", "MTQ", 474},
    {"Mauritania", "MR", "MRT", 478},
    {"Mauritius", "MU", "MUS", 480},
    {"Mayotte", "YT", "MYT", 175},
    {"Mexico", "MX", "MEX", 484},
    {"Micronesia, Federated States of", "FM", "FSM", 583},
    {"Moldova", "MD", "MDA", 498},
    {"Monaco", "MC", "MCO", 492},
    {"Mongolia", "MN", "MNG", 496},
    {"Montenegro", "ME", "MNE", 499},
    {"Montserrat", "MS", "MSR", 500},
    {"Morocco", "MA", "MAR", 504},
    {"Mozambique", "MZ", "MOZ", 508},
    {"Myanmar", "MM", "MMR", 104},
    {"Namibia", "NA", "NAM", 516},
    {"Nauru", "NR", "NRU", 520},
    {"Nepal", "NP", "NPL", 524},
    {"Netherlands", "NL", "NLD", 528},
    {"Netherlands Antilles", "AN", "ANT", 530},
    {"New Caledonia", "NC", "NCL", 540},
    {"New Zealand", "NZ", "NZL", 554},
    {"Nicaragua", "NI", "NIC", 558},
    {"Niger", "NE", "NER", 562},
    {"Nigeria", "NG", "NGA", 566},
    {"Niue", "NU", "NIU", 570},
    {"Norfolk Island", "NF", "NFK", 574},
    {"Northern Mariana Islands", "MP", "MNP", 580},
    {"Norway", "NO", "NOR", 578},
    {"Oman", "OM", "OMN", 512},
    {"Pakistan", "PK", "PAK", 586},
    {"Palau", "PW", "PLW", 585},
    {"Palestinian Territory", "PS", "PSE", 275},
    {"Panama", "PA", "PAN", 591},
    {"Papua New Guinea", "PG", "PNG", 598},
    {"Paraguay", "PY", "PRY", 600},
    {"Peru", "PE", "PER", 604},
    {"Philippines", "PH", "PHL", 608},
    {"Pitcairn", "PN", "PCN", 612},
    {"Poland", "PL", "POL", 616},
    {"Portugal", "PT", "PRT", 620},
    {"Puerto Rico", "PR", "PRI", 630},
    {"Qatar", "QA", "QAT", 634},
    {"Reunion", "RE", "REU", 638},
    {"Romania", "RO", "ROU", 642},
    {"Russian Federation", "RU", "RUS", 643},
    {"Rwanda", "RW", "RWA", 646},
    {"Saint-Barthelemy", "BL", "BLM", 652},
    {"Saint Helena", "SH", "SHN", 654},
    {"Saint Kitts and Nevis", "KN", "KNA", 659},
    {"Saint Lucia", "LC", "LCA", 662},
    {"Saint-Martin (French part)", "MF", "MAF", 663},
    {"Saint Pierre and Miquelon", "PM", "SPM", 666},
    {"Saint Vincent and Grenadines", "VC", "VCT", 670},
    {"Samoa", "WS", "WSM", 882},
    {"San Marino", "SM", "SMR", 674},
    {"Sao Tome and Principe", "ST", "STP", 678},
    {"Saudi Arabia", "SA", "SAU", 682},
    {"Senegal", "SN", "SEN", 686},
    {"Serbia", "RS", "SRB", 688},
    {"Seychelles", "SC", "SYC", 690},
    {"Sierra Leone", "SL", "SLE", 694},
    {"Singapore", "SG", "SGP", 702},
    {"Slovakia", "SK", "SVK", 703},
    {"Slovenia", "SI", "SVN", 705},
    {"Solomon Islands", "SB", "SLB", 90},
    {"Somalia", "SO", "SOM", 706},
    {"South Africa", "ZA", "ZAF", 710},
    {"South Georgia and the South Sandwich Islands", "GS", "SGS", 239},
    {"South Sudan", "SS", "SSD", 728},
    {"Spain", "ES", "ESP", 724},
    {"Sri Lanka", "LK", "LKA", 144},
    {"Sudan", "SD", "SDN", 736},
    {"Suriname", "SR", "SUR", 740},
    {"Svalbard and Jan Mayen Islands", "SJ", "SJM", 744},
    {"Swaziland", "SZ", "SWZ", 748},
    {"Sweden", "SE", "SWE", 752},
    {"Switzerland", "CH", "CHE", 756},
    {"Syrian Arab Republic (Syria)", "SY", "SYR", 760},
    {"Taiwan, Republic of China", "TW", "TWN", 158},
    {"Tajikistan", "TJ", "TJK", 762},
    {"Tanzania, United Republic of", "TZ", "TZA", 834},
    {"Thailand", "TH", "THA", 764},
    {"Timor-Leste", "TL", "TLS", 626},
    {"Togo", "TG", "TGO", 768},
    {"Tokelau", "TK", "TKL", 772},
    {"Tonga", "TO", "TON", 776},
    {"Trinidad and Tobago", "TT", "TTO", 780},
    {"Tunisia", "TN", "TUN", 788},
    {"Turkey", "TR", "TUR", 792},
    {"Turkmenistan", "TM", "TKM", 795},
    {"Turks and Caicos Islands", "TC", "TCA", 796},
    {"Tuvalu", "TV", "TUV", 798},
    {"Uganda", "UG", "UGA", 800},
    {"Ukraine", "UA", "UKR", 804},
    {"United Arab Emirates", "AE", "ARE", 784},
    {"United Kingdom", "UK", "GBR", 826},
    {"United States of America", "US", "USA", 840},
    {"US Minor Outlying Islands", "UM", "UMI", 581},
    {"Uruguay", "UY", "URY", 858},
    {"Uzbekistan", "UZ", "UZB", 860},
    {"Vanuatu", "VU", "VUT", 548},
    {"Venezuela (Bolivarian Republic)", "VE", "VEN", 862},
    {"Viet Nam", "VN", "VNM", 704},
    {"Virgin Islands, US", "VI", "VIR", 850},
    {"Wallis and Futuna Islands", "WF", "WLF", 876},
    {"Western Sahara", "EH", "ESH", 732},
    {"Yemen", "YE", "YEM", 887},
    {"Zambia", "ZM", "ZMB", 894},
    {"Zimbabwe", "ZW", "ZWE", 716},
};

constexpr std::size_t kCountryCount = sizeof(kCountries) / sizeof(kCountries[0]);
// Pins the row count, so adding or removing a row fails to compile until this number changes.
static_assert(kCountryCount == 247);

// Byte-wise std::string comparison, narrowed to -1, 0 or 1.
int CompareOrdinal(const std::string& aLeft, const std::string& aRight) {
  const int r = aLeft.compare(aRight);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Orders two rows by the upper-cased field or the number that aKey picks, so case never affects
// order. An unknown key makes every pair equal: yrnCountryArrayAddSorted then inserts into an
// empty array and refuses every later row as a duplicate.
int CompareByKey(const TyrnCountryRec* aLeft, const TyrnCountryRec* aRight, int aKey) {
  switch (aKey) {
    case yrnCountryKeyName: return CompareOrdinal(aLeft->NameUpper, aRight->NameUpper);
    case yrnCountryKeyAbr2: return CompareOrdinal(aLeft->Abr2Upper, aRight->Abr2Upper);
    case yrnCountryKeyAbr3: return CompareOrdinal(aLeft->Abr3Upper, aRight->Abr3Upper);
    case yrnCountryKeyNumeric:
      return aLeft->Numeric < aRight->Numeric ? -1 : (aLeft->Numeric > aRight->Numeric ? 1 : 0);
    default: return 0;
  }
}

// Rows holds the rows in table order; ByAbr2 and ByAbr3 point into Rows, sorted by the upper-cased
// codes for binary search.
struct TCountryTable {
  std::vector<TyrnCountryRec> Rows;
  std::vector<const TyrnCountryRec*> ByAbr2;
  std::vector<const TyrnCountryRec*> ByAbr3;
};

const TCountryTable& Table() {
  // Built once, never freed: row addresses stay valid until the process ends.
  static const TCountryTable* table = [] {
    auto* t = new TCountryTable;
    t->Rows.reserve(kCountryCount);
    for (const TRawCountry& raw : kCountries) {
      TyrnCountryRec row;
      row.Name = raw.Name;
      row.Abr2 = raw.Abr2;
      row.Abr3 = raw.Abr3;
      row.Numeric = raw.Numeric;
      // The upper-cased copies are computed once here, so sorting and every lookup compare
      // prepared keys.
      row.NameUpper = yrnAsciiUpper(row.Name);
      row.Abr2Upper = yrnAsciiUpper(row.Abr2);
      row.Abr3Upper = yrnAsciiUpper(row.Abr3);
      t->Rows.push_back(std::move(row));
    }
    // Pointers are taken only after every row is in Rows, and Rows does not change afterwards, so
    // no later push_back can move a row that is already indexed.
    for (const TyrnCountryRec& row : t->Rows) {
      t->ByAbr2.push_back(&row);
      t->ByAbr3.push_back(&row);
    }
    // These comparisons must match the < that FindIn gives lower_bound, or the search could miss
    // rows.
    std::sort(t->ByAbr2.begin(), t->ByAbr2.end(),
              [](const TyrnCountryRec* a, const TyrnCountryRec* b) { return a->Abr2Upper < b->Abr2Upper; });
    std::sort(t->ByAbr3.begin(), t->ByAbr3.end(),
              [](const TyrnCountryRec* a, const TyrnCountryRec* b) { return a->Abr3Upper < b->Abr3Upper; });
    return t;
  }();
  return *table;
}

// aField picks the upper-cased field the index is sorted by, and the query is upper-cased the same
// way first, so "de" and "DE" find the same row. Returns the first index entry with that key, or
// null when none matches.
const TyrnCountryRec* FindIn(const std::vector<const TyrnCountryRec*>& aIndex, std::string_view aCode,
                             std::string TyrnCountryRec::*aField) {
  const std::string key = yrnAsciiUpper(aCode);
  auto it = std::lower_bound(aIndex.begin(), aIndex.end(), key,
                             [aField](const TyrnCountryRec* row, const std::string& k) { return row->*aField < k; });
  // lower_bound gives the first entry not below the key; it counts as a hit only if its field
  // equals the key exactly.
  if (it == aIndex.end() || (*it)->*aField != key) return nullptr;
  return *it;
}

// Compares byte by byte, folding only a to z to upper case. Other bytes, non-ASCII ones included,
// compare by unsigned value, and a shorter prefix sorts first.
bool LessNoCase(std::string_view aLeft, std::string_view aRight) {
  const auto upper = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 'a' + 'A') : u;
  };
  return std::lexicographical_compare(aLeft.begin(), aLeft.end(), aRight.begin(), aRight.end(),
                                      [&upper](char a, char b) { return upper(a) < upper(b); });
}

}  // namespace

// Builds the table now; later calls reuse it.
void TyrnCountryRec::InitializeUit() { (void)Table(); }

// Case-insensitive lookup of a two-letter code; returns null when the code is unknown.
const TyrnCountryRec* TyrnCountryRec::ByAbr2(std::string_view aCode) {
  return FindIn(Table().ByAbr2, aCode, &TyrnCountryRec::Abr2Upper);
}

const TyrnCountryRec* TyrnCountryRec::ByAbr3(std::string_view aCode) {
  return FindIn(Table().ByAbr3, aCode, &TyrnCountryRec::Abr3Upper);
}

// Returns a new, empty selection owned by the caller.
std::unique_ptr<TyrnCountrySelect> TyrnCountryRec::NewSelect() { return std::make_unique<TyrnCountrySelect>(); }

// Resolves each code of the selection in its case-insensitive sorted order. The first unknown code
// throws std::runtime_error naming that code, and no partial array is returned.
TyrnCountryArray TyrnCountryRec::SelectByAbr2(const TyrnCountrySelect& aSelect) {
  TyrnCountryArray result;
  result.reserve(aSelect.Items().size());
  for (const std::string& code : aSelect.Items()) {
    const TyrnCountryRec* row = ByAbr2(code);
    if (row == nullptr) throw std::runtime_error("TyrnCountryRec.SelectByAbr2: Unknown country: " + code);
    result.push_back(row);
  }
  return result;
}

// All rows in table order; the span stays valid for the rest of the process.
std::span<const TyrnCountryRec> TyrnCountryRec::All() { return Table().Rows; }

// Keeps fItems sorted by LessNoCase and free of case-insensitive duplicates, and returns the
// position of the code. Example: with {"AT", "DE"}, Add("ch") inserts at 1 and returns 1, moving
// "DE" to 2; Add("de") then finds "DE" and returns 2 without adding, so the first spelling stays.
std::int32_t TyrnCountrySelect::Add(std::string_view aCode) {
  auto it = std::lower_bound(fItems.begin(), fItems.end(), aCode,
                             [](const std::string& item, std::string_view code) { return LessNoCase(item, code); });
  // lower_bound already ensures the item is not below the code; if the code is not below the item
  // either, the two are equal ignoring case.
  if (it != fItems.end() && !LessNoCase(aCode, *it)) return static_cast<std::int32_t>(it - fItems.begin());
  it = fItems.insert(it, std::string(aCode));
  return static_cast<std::int32_t>(it - fItems.begin());
}

// aArray must already be sorted by the same aKey. A null row returns -1, and so does a row equal
// under aKey to one already present, leaving the array unchanged; otherwise the row goes to its
// sorted place and 0 is returned. With the numeric key, adding 20 to [8, 12] appends it, while
// adding 12 again returns -1.
int yrnCountryArrayAddSorted(TyrnCountryArray& aArray, const TyrnCountryRec* aRow, int aKey) {
  if (aRow == nullptr) return -1;
  auto it = std::lower_bound(aArray.begin(), aArray.end(), aRow, [aKey](const TyrnCountryRec* a, const TyrnCountryRec* b) {
    return CompareByKey(a, b, aKey) < 0;
  });
  if (it != aArray.end() && CompareByKey(*it, aRow, aKey) == 0) return -1;
  aArray.insert(it, aRow);
  return 0;
}

// The size, narrowed to int.
int yrnCountryArrayCount(const TyrnCountryArray& aArray) { return static_cast<int>(aArray.size()); }

}  // namespace yrn

/*
 * Implements the schema-2 records: login length checks, cycling of the overlay layout options, the
 * rider's defaults, range clamping and unit conversions, and the ride values derived from the
 * selected bike and grade settings. Functions that depend on the date take it as aToday, so one
 * qtnToday() value can serve a whole batch of records. The helpers in the anonymous namespace
 * serve Validate and the unit conversions.
 */
#include "ridedata/model/data_types.h"

#include <cmath>
#include <ctime>
#include <stdexcept>

#include "support/text/ascii_text.h"
#include "support/text/date_time.h"
#include "support/text/unicode_text.h"

namespace qtn {

namespace {

// Rounds to the nearest integer, halves to even.
double RoundEven(double aValue) { return std::nearbyint(aValue); }

// Replaces any value outside [aLow, aHigh] with aLow, not the nearer bound; both bounds are cast
// to T first, so for HrMax with bounds 100 and 240, a value of 250 becomes 100.
template <typename T, typename U>
T LowerIfOutside(T aValue, U aLow, U aHigh) {
  // NaN counts as outside.
  if (!(aValue >= static_cast<T>(aLow) && aValue <= static_cast<T>(aHigh)))
    return static_cast<T>(aLow);
  return aValue;
}

}  // namespace

TDateTime qtnToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Only the date part is encoded; tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  return yrn::yrnEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string qtnCutUtf8(std::string_view aText, std::size_t aMaxBytes) {
  std::size_t end = 0;
  std::size_t pos = 0;
  // Walks whole code points and stops before the first one that would end past aMaxBytes; for "aé"
  // with aMaxBytes 2, 'a' ends at 1 and is kept, 'é' would end at 3, so the result is "a". Empty
  // text or aMaxBytes 0 gives an empty string.
  while (pos < aText.size()) {
    std::size_t next = pos;
    yrn::yrnNextUtf8CodePoint(aText, next);
    if (next > aMaxBytes) break;
    end = pos = next;
  }
  return std::string(aText.substr(0, end));
}

TqtnDataUserLogin TqtnDataUserLogin::FromString(std::string_view aText) {
  // Counts UTF-8 bytes, not characters: 11 three-byte characters make 33 bytes and are rejected.
  if (!IsValidLength(aText)) throw std::runtime_error("Login is too long");
  TqtnDataUserLogin login;
  login.fText = std::string(aText);
  return login;
}

TqtnDataUserLogin TqtnDataUserLogin::FromStringV1(std::string_view aText) {
  // Each UTF-16 code unit counts as two bytes, so 16 units pass while 17 ASCII characters give 34
  // > 32 and throw.
  if (yrn::yrnUtf8ToUtf16(aText).size() * 2 > cMaxBytes)
    throw std::runtime_error("Login is too long");
  TqtnDataUserLogin login;
  login.fText = std::string(aText);
  return login;
}

void TqtnOverlayLayoutRec::Init() {
  Size = 10;
  Shown = 1;
  Option1 = 2;
  Option2 = 4;
  Option3A = 1;
  Option4 = 1;
  Option3B = 0;
}

void TqtnOverlayLayoutRec::ToggleOption1() {
  // Cycles 0 → 1 → 2 → 1, so 0 is never reached again; values above 2 are left unchanged.
  if (Option1 == 0) Option1 = 1;
  else if (Option1 == 1) Option1 = 2;
  else if (Option1 == 2) Option1 = 1;
}

void TqtnOverlayLayoutRec::NextOption2() {
  // Steps 0..4 upward and wraps 5 to 0; a value above 5 stays as it is.
  if (Option2 <= 4) ++Option2;
  else if (Option2 == 5) Option2 = 0;
}

void TqtnOverlayLayoutRec::NextOption3() {
  // Treats (Option3A, Option3B) as one state: (0, any) → (1, 0) → (1, 1) → (0, 0); other pairs are
  // left unchanged.
  if (Option3A == 0) {
    Option3A = 1;
    Option3B = 0;
  } else if (Option3A == 1 && Option3B == 0) {
    Option3B = 1;
  } else if (Option3A == 1 && Option3B == 1) {
    Option3A = 0;
    Option3B = 0;
  }
}

void TqtnOverlayLayoutRec::ToggleOption4() {
  if (Option4 == 0) Option4 = 1;
  else if (Option4 == 1) Option4 = 0;
}

void TqtnOverlayLayoutRec::DecSize() {
  if (Size > 10) --Size;
}

void TqtnOverlayLayoutRec::IncSize() {
  if (Size < 30) ++Size;
}

bool TqtnDataDeviceSettings::HasCalibration() const {
  return SerialPart1 == 1 && SerialPart2 >= 1 && SerialPart2 <= 3;
}

void TqtnDataUser::Defaults(std::string_view aLogin, TDateTime aToday) {
  // Password survives the reset below. If FromString throws, the record is already reset with
  // Password restored.
  const std::string password = Password;
  const TqtnTrainerResistanceRec trainer = qtnTrainerResistanceByIndex(0);
  *this = TqtnDataUser{};
  Password = password;
  Login = TqtnDataUserLogin::FromString(aLogin.empty() ? std::string_view("Guest") : aLogin);
  NetId = -1;
  Metric = true;
  Gender = 0;
  BirthDate = aToday - 10950;
  Weight = 60;
  Height = 1.6f;
  HrMax = 200;
  HrRest = 60;
  Ftp = 200;
  Power24 = 350;
  Bike1Mass = 9;
  Bike1CdA = 0.4f;
  Bike1Wheel = 2086;
  Bike2Mass = 9;
  Bike2CdA = 0.25f;
  Bike2Wheel = 2086;
  Bike3Mass = 12;
  Bike3CdA = 0.55f;
  Bike3Wheel = 2086;
  BikeIndex = 0;
  GradeReduceStart = 5;
  GradeReduceMax = 10;
  MinGrade = -1;
  FixedGrade = -1.0f;
  AntWheel = 2086;
  SrmOffset = 420;
  DoNotCoastTrainer = true;
  TrainerName = trainer.Name;
  TrainerC1 = trainer.C1;
  TrainerC2 = trainer.C2;
  TrainerC3 = trainer.C3;
  TrainerC4 = trainer.C4;
  ViewMode = 1;
  Layout.Init();
}

TqtnDataUser TqtnDataUser::MakeDefaults(std::string_view aLogin, TDateTime aToday) {
  TqtnDataUser user;
  user.Defaults(aLogin, aToday);
  return user;
}

void TqtnDataUser::Validate(TDateTime aToday) {
  BirthDate = static_cast<double>(
      static_cast<float>(LowerIfOutside(BirthDate, aToday - 36500, aToday - 3650)));
  Weight = LowerIfOutside(Weight, 30, 200);
  Height = LowerIfOutside(Height, 0, 100);
  HrMax = LowerIfOutside(HrMax, 100, 240);
  // Runs after HrMax is clamped, so the upper bound uses the clamped value: with HrMax 200 the
  // range is 20..120 and HrRest 130 becomes 20.
  HrRest = LowerIfOutside(HrRest, 20, HrMax - 80);
  Ftp = LowerIfOutside(Ftp, 50, 1000);
  Power24 = LowerIfOutside(Power24, 50, 1000);
  // Clamped, then rounded half to even: 8.5 becomes 8 and 9.5 becomes 10.
  Bike1Mass = static_cast<float>(RoundEven(LowerIfOutside(Bike1Mass, 0, 200)));
  Bike2Mass = static_cast<float>(RoundEven(LowerIfOutside(Bike2Mass, 0, 200)));
  Bike1Wheel = LowerIfOutside(Bike1Wheel, 100, 2500);
  Bike2Wheel = LowerIfOutside(Bike2Wheel, 100, 2500);
  AntWheel = LowerIfOutside(AntWheel, 1000, 3000);
  SrmOffset = LowerIfOutside(SrmOffset, 0, 2000);
}

TqtnDataUser TqtnDataUser::ToImperialUnits() const {
  TqtnDataUser copy = *this;
  copy.Metric = false;
  // 60 kg × 2.20462 = 132.28, rounded to 132 lb; Height goes from metres to inches unrounded, 1.6
  // giving about 62.99.
  copy.Weight = static_cast<float>(RoundEven(Weight * 2.20462));
  copy.Bike1Mass = static_cast<float>(RoundEven(Bike1Mass * 2.20462));
  copy.Bike2Mass = static_cast<float>(RoundEven(Bike2Mass * 2.20462));
  copy.Height = static_cast<float>(Height * 39.3701);
  return copy;
}

TqtnDataUser TqtnDataUser::ToMetricUnits() const {
  TqtnDataUser copy = *this;
  copy.Metric = true;
  copy.Height = static_cast<float>(Height * 100.0);
  return copy;
}

TqtnDataUser TqtnDataUser::FromImperialUnits() const {
  TqtnDataUser copy = *this;
  copy.Metric = false;
  // 132 lb × 0.453592 = 59.87, rounded back to 60 kg; inches × 0.0254 gives metres.
  copy.Weight = static_cast<float>(RoundEven(Weight * 0.453592));
  copy.Bike1Mass = static_cast<float>(RoundEven(Bike1Mass * 0.453592));
  copy.Bike2Mass = static_cast<float>(RoundEven(Bike2Mass * 0.453592));
  copy.Height = static_cast<float>(Height * 0.0254);
  return copy;
}

TqtnDataUser TqtnDataUser::FromMetricUnits() const {
  TqtnDataUser copy = *this;
  copy.Metric = true;
  copy.Height = static_cast<float>(Height * 0.01);
  return copy;
}

TqtnBikePhysicsRec TqtnDataUser::BikePhysics() const {
  TqtnBikePhysicsRec rec;
  rec.RiderMass = Weight;
  rec.Crr = 0.003f;
  switch (BikeIndex) {
    case 1:
      rec.WheelCircumference = static_cast<float>(Bike2Wheel);
      rec.BikeMass = Bike2Mass;
      rec.CdA = Bike2CdA;
      break;
    case 2:
      rec.WheelCircumference = static_cast<float>(Bike3Wheel);
      rec.BikeMass = Bike3Mass;
      rec.CdA = Bike3CdA;
      break;
    default:  // 0, and any stored index outside 0..2
      rec.WheelCircumference = static_cast<float>(Bike1Wheel);
      rec.BikeMass = Bike1Mass;
      rec.CdA = Bike1CdA;
      break;
  }
  return rec;
}

float TqtnDataUser::EffectiveGrade(float aRouteGrade, float aTrainerMinGrade) const {
  // A FixedGrade of 0.1 or more overrides the route; the default -1 leaves the route grade in
  // force.
  if (FixedGrade >= 0.1f) return FixedGrade;
  const float lower = std::max(aTrainerMinGrade, static_cast<float>(MinGrade));
  float c = aRouteGrade;
  if (c < lower) c = lower;
  if (c > 20.0f) c = 20.0f;
  const float s = static_cast<float>(GradeReduceStart);
  // Above GradeReduceStart the grade is scaled linearly so that 20 maps to GradeReduceMax; with
  // the defaults 5 and 10, a route grade of 12.5 gives 5 + 7.5 × 5 / 15 = 7.5. With a start of 20
  // or more this branch cannot run, so the divisor is never zero.
  if (c > s) return s + (c - s) * (static_cast<float>(GradeReduceMax) - s) / (20.0f - s);
  return c;
}

TqtnTrainerResistanceRec TqtnDataUser::TrainerResistance() const {
  return TqtnTrainerResistanceRec::CreateRev(TrainerName, TrainerC1, TrainerC2, TrainerC3,
                                            TrainerC4);
}

std::string TqtnDataUser::NetIdText() const {
  // NetId 42 gives "0000000042"; zero or negative gives "NO_KASTREL", already 10 characters, so
  // nothing is padded.
  std::string text = NetId > 0 ? std::to_string(NetId) : std::string("NO_KASTREL");
  if (text.size() < 10) text.insert(0, 10 - text.size(), '0');
  return text;
}

bool TqtnDataUser::IsGuest() const {
  return yrn::yrnSameTextAscii(Login.AsString(), "GUEST");
}

}  // namespace qtn

/*
 * Checks the rider data types against exact expected values. It covers the login length rules in
 * UTF-8 bytes and in schema-1 units, cutting at whole UTF-8 characters, the rider defaults and the
 * resets done by Validate, grade reduction, bike selection for physics, network id text, guest
 * detection, unit conversions and the overlay layout cycling. Each test builds a value, changes a
 * few fields, calls one method and compares the fields with literals. The fixed day cToday stands
 * in for the current date, so values derived from the date compare exactly.
 */
#include "ridedata/model/data_types.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qtn {
namespace {

// A fixed day number used as the current date, so birth date defaults and limits become exact
// constants.
constexpr TDateTime cToday = 45000.0;

TEST(DataUserLogin, LengthInUtf8Bytes) {
  std::string sixteen;
  // Sixteen two-byte characters make 32 bytes and are accepted. One more makes 34 bytes and must
  // be refused.
  for (int i = 0; i < 16; ++i) sixteen += "\xC3\x84";  // U+00C4, two bytes
  EXPECT_EQ(TqtnDataUserLogin::FromString(sixteen).AsString(), sixteen);
  EXPECT_TRUE(TqtnDataUserLogin::IsValidLength(sixteen));
  const std::string seventeen = sixteen + "\xC3\x84";
  EXPECT_FALSE(TqtnDataUserLogin::IsValidLength(seventeen));
  // FAIL is reached only if FromString does not throw; the catch then checks the message text
  // exactly.
  try {
    TqtnDataUserLogin::FromString(seventeen);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Login is too long");
  }
  // Schema 1 counted UTF-16 units: 16 characters pass whatever their bytes.
  EXPECT_NO_THROW(TqtnDataUserLogin::FromStringV1(sixteen));
  // Seventeen one-byte characters are 17 units and are refused, while the 32-byte string of
  // sixteen characters above passes.
  EXPECT_THROW(TqtnDataUserLogin::FromStringV1(std::string(17, 'a')), std::runtime_error);
}

TEST(DataUserLogin, CutKeepsWholeCharacters) {
  std::string text(31, 'a');
  text += "\xE2\x82\xAC";  // euro sign, three bytes: 34 in all
  // 31 bytes of 'a' plus the three-byte euro sign make 34 bytes. A 32-byte cut cannot keep the
  // whole euro sign, so all of it is dropped and 31 bytes remain.
  EXPECT_EQ(qtnCutUtf8(text, 32), std::string(31, 'a'));
  // Input already within the limit comes back unchanged.
  EXPECT_EQ(qtnCutUtf8("abc", 32), "abc");
}

TEST(DataUser, Defaults) {
  TqtnDataUser u;
  // Password is set before Defaults runs, so the check below shows that Defaults leaves it alone.
  u.Password = "kept";
  // An empty login turns into "Guest".
  u.Defaults("", cToday);
  EXPECT_EQ(u.Login.AsString(), "Guest");
  EXPECT_EQ(u.Password, "kept");
  EXPECT_EQ(u.NetId, -1);
  EXPECT_TRUE(u.Metric);
  // 10950 days is 30 years of 365 days before the given date.
  EXPECT_EQ(u.BirthDate, cToday - 10950);
  EXPECT_EQ(u.Weight, 60.0f);
  EXPECT_EQ(u.Height, 1.6f);
  EXPECT_EQ(u.HrMax, 200);
  EXPECT_EQ(u.HrRest, 60);
  EXPECT_EQ(u.Ftp, 200);
  EXPECT_EQ(u.Power24, 350.0f);
  EXPECT_EQ(u.Bike2CdA, 0.25f);
  EXPECT_EQ(u.Bike3Mass, 12.0f);
  EXPECT_EQ(u.GradeReduceStart, 5);
  EXPECT_EQ(u.GradeReduceMax, 10);
  EXPECT_EQ(u.MinGrade, -1);
  EXPECT_EQ(u.FixedGrade, -1.0f);
  EXPECT_EQ(u.SrmOffset, 420);
  EXPECT_TRUE(u.DoNotCoastTrainer);
  EXPECT_FALSE(u.PreserveRideList);
  EXPECT_EQ(u.TrainerName, "User defined trainer");
  EXPECT_EQ(u.TrainerC2, 15.843619f);
  EXPECT_EQ(u.ViewMode, 1);
  EXPECT_EQ(u.Layout.Size, 10);
  EXPECT_EQ(u.Layout.Option2, 4);
  // The default NetId of -1 prints as the no-id text, not as a number.
  EXPECT_EQ(u.NetIdText(), "NO_KASTREL");
  // Defaults applies the same login length check as FromString, so a 33-byte login throws.
  EXPECT_THROW(u.Defaults(std::string(33, 'x'), cToday), std::runtime_error);
}

TEST(DataUser, ValidateTable) {
  struct Case {
    const char* Label;
    void (*Set)(TqtnDataUser&);
    bool (*Check)(const TqtnDataUser&);
  };
  // Out-of-range values are reset to a fixed fallback rather than clamped to the nearest bound:
  // both 250 and 10 give weight 30. HrRest is judged against HrMax: with HrMax 190, a rest of 100
  // is kept and 111 is reset to 20. Bike masses round half to even (8.5 to 8, 9.5 to 10). Bike 3
  // is not checked at all, and NaN counts as out of range.
  const Case cases[] = {
      {"weight 250 -> 30", [](TqtnDataUser& u) { u.Weight = 250; },
       [](const TqtnDataUser& u) { return u.Weight == 30.0f; }},
      {"weight 10 -> 30", [](TqtnDataUser& u) { u.Weight = 10; },
       [](const TqtnDataUser& u) { return u.Weight == 30.0f; }},
      {"weight 75.5 kept", [](TqtnDataUser& u) { u.Weight = 75.5f; },
       [](const TqtnDataUser& u) { return u.Weight == 75.5f; }},
      {"height 120 -> 0", [](TqtnDataUser& u) { u.Height = 120; },
       [](const TqtnDataUser& u) { return u.Height == 0.0f; }},
      {"hrmax 250 -> 100, hrrest 20..20", [](TqtnDataUser& u) { u.HrMax = 250; u.HrRest = 60; },
       [](const TqtnDataUser& u) { return u.HrMax == 100 && u.HrRest == 20; }},
      {"hrrest 100 with hrmax 190 kept", [](TqtnDataUser& u) { u.HrMax = 190; u.HrRest = 100; },
       [](const TqtnDataUser& u) { return u.HrRest == 100; }},
      {"hrrest 111 with hrmax 190 -> 20", [](TqtnDataUser& u) { u.HrMax = 190; u.HrRest = 111; },
       [](const TqtnDataUser& u) { return u.HrRest == 20; }},
      {"ftp 1200 -> 50", [](TqtnDataUser& u) { u.Ftp = 1200; },
       [](const TqtnDataUser& u) { return u.Ftp == 50; }},
      {"power24 20 -> 50", [](TqtnDataUser& u) { u.Power24 = 20; },
       [](const TqtnDataUser& u) { return u.Power24 == 50.0f; }},
      {"bike mass 8.5 -> 8 (halves to even)", [](TqtnDataUser& u) { u.Bike1Mass = 8.5f; u.Bike2Mass = 9.5f; },
       [](const TqtnDataUser& u) { return u.Bike1Mass == 8.0f && u.Bike2Mass == 10.0f; }},
      {"bike mass 201 -> 0", [](TqtnDataUser& u) { u.Bike2Mass = 201; },
       [](const TqtnDataUser& u) { return u.Bike2Mass == 0.0f; }},
      {"wheel 50 -> 100", [](TqtnDataUser& u) { u.Bike1Wheel = 50; u.Bike2Wheel = 2600; },
       [](const TqtnDataUser& u) { return u.Bike1Wheel == 100 && u.Bike2Wheel == 100; }},
      {"ant wheel 999 -> 1000", [](TqtnDataUser& u) { u.AntWheel = 999; },
       [](const TqtnDataUser& u) { return u.AntWheel == 1000; }},
      {"srm 2001 -> 0", [](TqtnDataUser& u) { u.SrmOffset = 2001; },
       [](const TqtnDataUser& u) { return u.SrmOffset == 0; }},
      {"birth date tomorrow -> 100 years ago", [](TqtnDataUser& u) { u.BirthDate = cToday + 1; },
       [](const TqtnDataUser& u) {
         // The expected date is rounded through float, because the reset birth date only matches
         // at that precision.
         return u.BirthDate == static_cast<double>(static_cast<float>(cToday - 36500));
       }},
      {"bike 3 not validated", [](TqtnDataUser& u) { u.Bike3Mass = 500; u.Bike3Wheel = 5; },
       [](const TqtnDataUser& u) { return u.Bike3Mass == 500.0f && u.Bike3Wheel == 5; }},
      {"NaN weight -> 30", [](TqtnDataUser& u) { u.Weight = std::numeric_limits<float>::quiet_NaN(); },
       [](const TqtnDataUser& u) { return u.Weight == 30.0f; }},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh defaults, so no case sees the changes made by another.
    TqtnDataUser u = TqtnDataUser::MakeDefaults("rider", cToday);
    c.Set(u);
    u.Validate(cToday);
    EXPECT_TRUE(c.Check(u)) << c.Label;
  }
}

TEST(DataUser, EffectiveGrade) {
  TqtnDataUser u = TqtnDataUser::MakeDefaults("", cToday);
  EXPECT_FLOAT_EQ(u.EffectiveGrade(20, -45), 10.0f);
  EXPECT_FLOAT_EQ(u.EffectiveGrade(12.5f, -45), 7.5f);
  EXPECT_FLOAT_EQ(u.EffectiveGrade(4, -45), 4.0f);
  EXPECT_FLOAT_EQ(u.EffectiveGrade(35, -45), 10.0f);
  EXPECT_FLOAT_EQ(u.EffectiveGrade(-8, -45), -1.0f);
  EXPECT_FLOAT_EQ(u.EffectiveGrade(-8, 0), 0.0f);
  // A FixedGrade of 0.05 leaves grades unchanged, while 0.1 replaces every grade, uphill or down,
  // with 0.1.
  u.FixedGrade = 0.05f;
  EXPECT_FLOAT_EQ(u.EffectiveGrade(4, -45), 4.0f);
  u.FixedGrade = 0.1f;
  EXPECT_FLOAT_EQ(u.EffectiveGrade(15, -45), 0.1f);
  EXPECT_FLOAT_EQ(u.EffectiveGrade(-15, 0), 0.1f);
}

TEST(DataUser, BikePhysicsAndTrainer) {
  TqtnDataUser u = TqtnDataUser::MakeDefaults("", cToday);
  u.Weight = 70;
  u.Bike2Wheel = 2100;
  // Index 1 picks bike 2, index 2 picks bike 3, and 0, 3 and -1 all fall back to bike 1. Rider
  // mass and Crr 0.003 do not depend on the bike.
  for (int index : {0, 1, 2, 3, -1}) {
    u.BikeIndex = index;
    const TqtnBikePhysicsRec p = u.BikePhysics();
    EXPECT_EQ(p.RiderMass, 70.0f);
    EXPECT_EQ(p.Crr, 0.003f);
    const int bike = (index == 1 || index == 2) ? index : 0;
    EXPECT_EQ(p.BikeMass, bike == 2 ? 12.0f : 9.0f) << index;
    EXPECT_EQ(p.CdA, bike == 0 ? 0.4f : bike == 1 ? 0.25f : 0.55f) << index;
    // Only bike 2's wheel was set to 2100; the other bikes keep the default circumference of 2086.
    EXPECT_EQ(p.WheelCircumference, bike == 1 ? 2100.0f : 2086.0f) << index;
    EXPECT_EQ(p.TotalMass(), 70.0f + p.BikeMass);
  }
  // The default trainer settings match entry 0 of the resistance table.
  EXPECT_EQ(u.TrainerResistance(), qtnTrainerResistanceByIndex(0));
}

TEST(DataUser, NetIdTextAndGuest) {
  TqtnDataUser u;
  u.NetId = 1234;
  // Positive ids are zero-padded to ten digits. Zero and negative ids both give the no-id text.
  EXPECT_EQ(u.NetIdText(), "0000001234");
  u.NetId = 0;
  EXPECT_EQ(u.NetIdText(), "NO_KASTREL");
  u.NetId = -1;
  EXPECT_EQ(u.NetIdText(), "NO_KASTREL");
  u.NetId = 2147483647;
  // The largest 32-bit value already has ten digits, so it is printed without padding.
  EXPECT_EQ(u.NetIdText(), "2147483647");
  // The guest check ignores case but needs the whole word, so "Guests" fails.
  for (const char* login : {"Guest", "GUEST", "guest"}) {
    u.Login = TqtnDataUserLogin::FromString(login);
    EXPECT_TRUE(u.IsGuest()) << login;
  }
  u.Login = TqtnDataUserLogin::FromString("Guests");
  EXPECT_FALSE(u.IsGuest());
  u.ID = 2;
  // IsGuestId depends on ID 2 alone, whatever the login is.
  EXPECT_TRUE(u.IsGuestId());
}

TEST(DataUser, UnitConversions) {
  TqtnDataUser u = TqtnDataUser::MakeDefaults("", cToday);
  u.Weight = 70;
  u.Height = 1.8f;
  u.Bike3Mass = 12;
  const TqtnDataUser imperial = u.ToImperialUnits();
  EXPECT_FALSE(imperial.Metric);
  // Weights become whole pounds: 154.32 rounds to 154 and 19.84 to 20. Bike 3's mass is not
  // converted.
  EXPECT_EQ(imperial.Weight, 154.0f);  // 70 x 2.20462 = 154.32
  EXPECT_EQ(imperial.Bike1Mass, 20.0f);  // 9 x 2.20462 = 19.84
  EXPECT_NEAR(imperial.Height, 70.866f, 1e-3f);
  EXPECT_EQ(imperial.Bike3Mass, 12.0f);
  const TqtnDataUser back = imperial.FromImperialUnits();
  // Converting back restores the values but leaves Metric false.
  EXPECT_FALSE(back.Metric);
  EXPECT_EQ(back.Weight, 70.0f);
  EXPECT_NEAR(back.Height, 1.8f, 1e-4f);
  // The metric form holds height in centimetres (1.8 becomes 180) and sets Metric. FromMetricUnits
  // turns it back into metres.
  const TqtnDataUser cm = u.ToMetricUnits();
  EXPECT_TRUE(cm.Metric);
  EXPECT_NEAR(cm.Height, 180.0f, 1e-3f);
  EXPECT_NEAR(cm.FromMetricUnits().Height, 1.8f, 1e-5f);
}

TEST(OverlayLayout, Operations) {
  TqtnOverlayLayoutRec l;
  l.Init();
  EXPECT_EQ(l.Size, 10);
  EXPECT_EQ(l.Shown, 1);
  EXPECT_EQ(l.Option1, 2);
  EXPECT_EQ(l.Option2, 4);
  EXPECT_EQ(l.Option3A, 1);
  EXPECT_EQ(l.Option4, 1);
  EXPECT_EQ(l.Option3B, 0);

  // Each pair is an input and its expected result. Option1 swaps 1 and 2, moves 0 to 1, and leaves
  // other values alone.
  const std::uint8_t toggle1[][2] = {{0, 1}, {1, 2}, {2, 1}, {7, 7}};
  for (auto& c : toggle1) {
    l.Option1 = c[0];
    l.ToggleOption1();
    EXPECT_EQ(l.Option1, c[1]);
  }
  // Option2 cycles from 0 to 5 and wraps from 5 back to 0; 9 is out of range and stays.
  const std::uint8_t next2[][2] = {{0, 1}, {4, 5}, {5, 0}, {9, 9}};
  for (auto& c : next2) {
    l.Option2 = c[0];
    l.NextOption2();
    EXPECT_EQ(l.Option2, c[1]);
  }
  // Each row is the (Option3A, Option3B) input, then the expected pair. From A = 0 the next pair
  // is (1,0), whatever B was. Then (1,0) goes to (1,1), and (1,1) goes back to (0,0). Any other
  // pair, such as (1,2) or (3,0), is unchanged.
  const std::uint8_t next3[][4] = {{0, 7, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 0}, {1, 2, 1, 2}, {3, 0, 3, 0}};
  for (auto& c : next3) {
    l.Option3A = c[0];
    l.Option3B = c[1];
    l.NextOption3();
    EXPECT_EQ(l.Option3A, c[2]);
    EXPECT_EQ(l.Option3B, c[3]);
  }
  // Option4 swaps 0 and 1; 2 is left unchanged.
  const std::uint8_t toggle4[][2] = {{0, 1}, {1, 0}, {2, 2}};
  for (auto& c : toggle4) {
    l.Option4 = c[0];
    l.ToggleOption4();
    EXPECT_EQ(l.Option4, c[1]);
  }
  l.Size = 10;
  // Size does not go below 10, and thirty increments from 10 stop at 30.
  l.DecSize();
  EXPECT_EQ(l.Size, 10);
  for (int i = 0; i < 30; ++i) l.IncSize();
  EXPECT_EQ(l.Size, 30);
  l.DecSize();
  EXPECT_EQ(l.Size, 29);
}

}  // namespace
}  // namespace qtn

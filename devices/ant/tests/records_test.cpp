// Device identities, the search list and the sensor configuration.
#include <gtest/gtest.h>

#include <stdexcept>

#include "devices/ant/ant_config.h"

namespace yrn {
namespace {

// Each row builds a record as Create(device number, transmission type, kind) and checks the name
// and trainer flag it reports; the device number plays no part, since every row uses 100.
TEST(AntSearchRec, KindsAndNames) {
  struct Case {
    std::uint8_t fKind;
    std::uint8_t fTransmission;
    const char* fName;
    bool fTrainer;
  };
  // Kind 7 is a trainer only with transmission type 0xA5, where it is named KICKR; with type 5 it
  // is a plain smart trainer. Kind 0 gives an empty name and kind 9 gives the unknown name.
  const Case kCases[] = {
      {0, 0, "", false},
      {1, 1, "Heart rate sensor", false},
      {2, 1, "Combined Speed/Cadence sensor", false},
      {3, 1, "Speed sensor", false},
      {4, 1, "Cadence sensor", false},
      {5, 5, "Power meter", false},
      {6, 5, "FE-C bike trainer", true},
      {7, 0xA5, "KICKR", true},
      {7, 5, "Smart trainer", false},
      {9, 0, "Unknown sensor", false},
  };
  for (const Case& lCase : kCases) {
    const TyrnAntSearchRec lRec = TyrnAntSearchRec::Create(100, lCase.fTransmission, lCase.fKind);
    EXPECT_EQ(lRec.SensorName(), lCase.fName);
    EXPECT_EQ(lRec.IsTrainer(), lCase.fTrainer) << lCase.fName;
  }
  // Kind 2 answers yes to both the cadence and the speed query.
  EXPECT_TRUE(TyrnAntSearchRec::Create(1, 1, 2).HasCadence());
  EXPECT_TRUE(TyrnAntSearchRec::Create(1, 1, 2).HasSpeed());
  // Transmission type 0xA5 with kind 5 is not counted as a power meter.
  EXPECT_FALSE(TyrnAntSearchRec::Create(1, 0xA5, 5).IsPowerMeter());

  // SetIfEmpty keeps the first record it is given: the second call, for device 200, leaves 100 in
  // place.
  TyrnAntSearchRec lSlot;
  lSlot.SetIfEmpty(TyrnAntSearchRec::Create(100, 1, 1));
  lSlot.SetIfEmpty(TyrnAntSearchRec::Create(200, 1, 1));
  EXPECT_EQ(lSlot.fDeviceNumber, 100);
}

// Add drops an exact repeat but keeps the same device number with another kind, so four adds leave
// three entries.
TEST(AntSearchList, NoDuplicatesAndComparison) {
  TyrnAntSearchList lList;
  lList.Add(TyrnAntSearchRec::Create(100, 1, 1));
  lList.Add(TyrnAntSearchRec::Create(100, 1, 1));
  lList.Add(TyrnAntSearchRec::Create(100, 1, 5));  // another kind is another entry
  lList.Add(TyrnAntSearchRec::Create(1234, 5, 6));
  EXPECT_EQ(lList.Count(), 3);
  EXPECT_TRUE(lList.HasTrainer(1234));
  EXPECT_FALSE(lList.HasTrainer(100));
  // With three entries, index 3 is out of range and Item throws rather than returning a default.
  EXPECT_THROW(lList.Item(3), std::runtime_error);
  TyrnAntSearchList lOther = lList;
  // Equals and Differs compare entries without their kind but with their transmission type.
  lOther.fItems[1].fDeviceKind = 2;  // the kind is not compared
  EXPECT_TRUE(lList.Equals(lOther));
  lOther.fItems[1].fTransmissionType = 2;
  EXPECT_TRUE(lList.Differs(lOther));
}

TEST(AntConfigRec, DefaultsAndQueries) {
  // Init sets the wheel circumference, turns scanning on in every slot and leaves each slot
  // unpaired.
  TyrnAntConfigRec lConfig = TyrnAntConfigRec::Init(2100);
  EXPECT_EQ(lConfig.fWheelCircumference, 2100);
  EXPECT_EQ(lConfig.fSrmOffset, 420);
  for (const TyrnAntConfigSlot& lSlot : lConfig.fSlots) {
    EXPECT_EQ(lSlot.fScan, 1);
    EXPECT_EQ(lSlot.fDevice.fDeviceNumber, 0);
  }
  EXPECT_FALSE(lConfig.HasTrainer());
  lConfig.SetAllScanFlags(false);
  EXPECT_FALSE(lConfig.ScansCadence());
  lConfig.fSlots[yrnAntSlotCadence].fScan = 1;
  EXPECT_TRUE(lConfig.ScansCadence());
  EXPECT_FALSE(lConfig.ScansSpeed());
  // A KICKR in the smart-trainer slot counts as a trainer but not as an FE-C trainer.
  lConfig.fSlots[yrnAntSlotSmartTrainer].fDevice = TyrnAntSearchRec::Create(77, 0xA5, yrnAntKindSmartTrainer);
  EXPECT_TRUE(lConfig.HasKickr());
  EXPECT_TRUE(lConfig.HasTrainer());
  EXPECT_FALSE(lConfig.HasFecTrainer());
  EXPECT_EQ(TyrnAntConfigRec::Default().fWheelCircumference, 2086);
}

}  // namespace
}  // namespace yrn

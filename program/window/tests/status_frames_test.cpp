// The status frames offscreen: lamps checked on grabbed pixels.
#include "program/window/status_frames.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include "devices/ant/ant_sensors_state.h"

namespace qtn {
namespace {

// The colour at the centre of a lamp, as drawn.
QColor Drawn(TqtnLamp* aLamp) {
  // grab() renders the lamp into an image, so the test reads the colour actually painted at its
  // centre rather than any stored state.
  const QImage lImage = aLamp->grab().toImage();
  return lImage.pixelColor(lImage.width() / 2, lImage.height() / 2);
}

// Off line from the start: grey from the first status on (the lamp's silver
// design colour is never what a status means).
TEST(NetStatus, ShowsTheFirstStatusThenFollowsEveryChange) {
  TTfrZelvoNetStatus lFrame;
  // A new frame draws silver before it is given any status; the first SetStatus, even with 0,
  // replaces it with a status colour.
  EXPECT_EQ(Drawn(lFrame.Lamp()), cqtnSilver);
  lFrame.SetStatus(0);
  EXPECT_EQ(Drawn(lFrame.Lamp()), cqtnGrey);
  // Statuses 3, 4 and 9 all draw red; the last two rows step back to 0 and then 2, showing the
  // lamp follows a change in either direction.
  const struct {
    std::uint8_t Status;
    QColor Color;
  } lCases[] = {{1, cqtnYellow}, {2, cqtnLime}, {3, cqtnRed}, {4, cqtnRed}, {9, cqtnRed}, {0, cqtnGrey}, {2, cqtnLime}};
  for (const auto& lCase : lCases) {
    lFrame.SetStatus(lCase.Status);
    EXPECT_EQ(Drawn(lFrame.Lamp()), lCase.Color) << int(lCase.Status);
    // LastStatus must hold each status just set, including a repeat of an earlier value.
    EXPECT_EQ(lFrame.LastStatus(), lCase.Status);
  }
}

TEST(AntStatus, LampTable) {
  struct TCase {
    TqtnAntLampInputs In;
    QColor Trainer;
    const char* Label;
  };
  // The rows rank the trainer kinds: Computrainer wins over KICKR, and KICKR over FE-C. FE-C is
  // lime once identified and blue before. FecIdentified without Fec shows no trainer: grey with an
  // empty label.
  const TCase lCases[] = {
      {{}, cqtnGrey, ""},
      {{.Computrainer = true, .Kickr = true}, cqtnLime, "Computrainer"},
      {{.Kickr = true, .Fec = true, .FecIdentified = true}, cqtnLime, "KICKR"},
      {{.Fec = true, .FecIdentified = true}, cqtnLime, "FE-C"},
      {{.Fec = true}, cqtnBlue, "FE-C"},
      {{.FecIdentified = true}, cqtnGrey, ""},
  };
  // One frame serves every row, so each SetLamps must redraw the lamp and the label from its own
  // inputs; a value left from the row before would fail the next.
  TfrAntStatus lFrame;
  for (const auto& lCase : lCases) {
    lFrame.SetLamps(lCase.In);
    EXPECT_EQ(Drawn(lFrame.TrainerLamp()), lCase.Trainer) << lCase.Label;
    EXPECT_EQ(lFrame.TrainerLabel()->text(), QString(lCase.Label));
  }
  // With no inputs, the stick and sensor lamps draw red, unlike the trainer lamp's grey.
  lFrame.SetLamps({});
  for (TqtnLamp* lLamp : {lFrame.StickLamp(), lFrame.PowerLamp(), lFrame.SpeedCadenceLamp(), lFrame.HeartRateLamp()})
    EXPECT_EQ(Drawn(lLamp), cqtnRed);
  lFrame.SetLamps({.Stick = true, .Power = true, .SpeedCadence = true, .HeartRate = true});
  for (TqtnLamp* lLamp : {lFrame.StickLamp(), lFrame.PowerLamp(), lFrame.SpeedCadenceLamp(), lFrame.HeartRateLamp()})
    EXPECT_EQ(Drawn(lLamp), cqtnLime);
}

TEST(AntStatus, InputsFromASnapshot) {
  // The snapshot has the stick present and the speed, heart-rate and FE-C slots live, with the
  // FE-C slot configured as device 1234. The power slot is left untouched, so Power comes out
  // false.
  yrn::TyrnAntSensorsState lSnapshot;
  lSnapshot.fStickPresent = 1;
  lSnapshot.fSlots[yrn::yrnAntSlotSpeed].fLive = 1;
  lSnapshot.fSlots[yrn::yrnAntSlotHeartRate].fLive = 1;
  lSnapshot.fConfig.fSlots[yrn::yrnAntSlotFecTrainer].fDevice.fDeviceNumber = 1234;
  lSnapshot.fSlots[yrn::yrnAntSlotFecTrainer].fLive = 1;
  // The FE-C trainer's manufacturer id: 0 and 0xFFFF both mean "not
  // reported" (blue), anything else identifies it (lime).
  const struct {
    std::uint16_t Id;
    QColor Color;
  } lCases[] = {{0, cqtnBlue}, {0xFFFF, cqtnBlue}, {89, cqtnLime}};
  TfrAntStatus lFrame;
  for (const auto& lCase : lCases) {
    lSnapshot.fFecManufacturerId = lCase.Id;
    // Only the manufacturer id changes between rows, so any colour difference comes from it; the
    // label stays "FE-C" either way.
    const TqtnAntLampInputs lIn = qtnAntLampInputs(lSnapshot, false);
    EXPECT_TRUE(lIn.Stick);
    EXPECT_FALSE(lIn.Power);
    EXPECT_TRUE(lIn.SpeedCadence);
    EXPECT_TRUE(lIn.HeartRate);
    EXPECT_TRUE(lIn.Fec);
    lFrame.SetLamps(lIn);
    EXPECT_EQ(Drawn(lFrame.TrainerLamp()), lCase.Color) << lCase.Id;
    EXPECT_EQ(lFrame.TrainerLabel()->text(), "FE-C");
  }
  // Configured but silent: not shown as a trainer.
  lSnapshot.fSlots[yrn::yrnAntSlotFecTrainer].fLive = 0;
  EXPECT_FALSE(qtnAntLampInputs(lSnapshot, false).Fec);
  // Passing true as the second argument sets Computrainer even with the FE-C slot silent.
  EXPECT_TRUE(qtnAntLampInputs(lSnapshot, true).Computrainer);
}

TqtnTrainerStateRec Dorv(std::uint8_t aConnection, double aRate = 0, bool aFan = false) {
  // The serial parts are shown zero-padded to widths four, four, six and six: 12, 3, 45 and 678
  // give 0012_0003_000045_000678.
  TqtnTrainerStateRec lState;
  lState.TrainerKind = 5;
  lState.DeviceStatus = aConnection;
  lState.CycleRate = aRate;
  lState.Dorv.CoolingFlag = aFan ? 1 : 0;
  lState.SerialParts = {12, 3, 45, 678};
  return lState;
}

TEST(TrainerStatus, ConnectedShowsRateAndFan) {
  TfrTrainerStatus lFrame;
  // The frame is sized and shown because isVisible on its panels is true only once the frame
  // itself is visible.
  lFrame.resize(600, 22);
  lFrame.show();
  // The rate text drops the fraction and pads to three places: 99.9 gives " 99" and 199.99 gives
  // 199. 99.9 draws red, 150 and 199.99 draw yellow, and 200 draws lime. The rows set the fan flag
  // above 180; the fan lamp is lime with it and blue without.
  const struct {
    double Rate;
    QColor Color;
    const char* Text;
  } lCases[] = {{99.9, cqtnRed, "Request rate:  99 rps  "},
                {150, cqtnYellow, "Request rate: 150 rps  "},
                {199.99, cqtnYellow, "Request rate: 199 rps  "},
                {200, cqtnLime, "Request rate: 200 rps  "}};
  for (const auto& lCase : lCases) {
    lFrame.ShowState(Dorv(2, lCase.Rate, lCase.Rate > 180));
    EXPECT_EQ(lFrame.TrainerId()->text(), "Dorv trainer. S/N: 0012_0003_000045_000678  ");
    EXPECT_TRUE(lFrame.RpsPanel()->isVisible());
    EXPECT_TRUE(lFrame.FanPanel()->isVisible());
    EXPECT_EQ(lFrame.Rps()->text(), QString(lCase.Text));
    EXPECT_EQ(Drawn(lFrame.RpsLamp()), lCase.Color) << lCase.Rate;
    EXPECT_EQ(Drawn(lFrame.FanLamp()), lCase.Rate > 180 ? cqtnLime : cqtnBlue);
    EXPECT_EQ(Drawn(lFrame.ConnectionLamp()), cqtnLime);
  }
}

TEST(TrainerStatus, ConnectingBlinksYellowAndBlackFiveCallsPerPhase) {
  TfrTrainerStatus lFrame;
  lFrame.resize(600, 22);
  lFrame.show();
  lFrame.ShowState(Dorv(2, 250));
  std::string lSeen;
  // The blink advances once per ShowState call, not with time, so 20 grabs give a fixed string:
  // four dark, then five yellow and five black in turn.
  for (int i = 0; i < 20; ++i) {
    lFrame.ShowState(Dorv(1));
    const QColor lColor = Drawn(lFrame.ConnectionLamp());
    lSeen += lColor == cqtnYellow ? 'Y' : lColor == cqtnBlack ? 'k' : '?';
    // While the trainer is connecting, the rate and fan panels stay hidden.
    EXPECT_FALSE(lFrame.RpsPanel()->isVisible());
    EXPECT_FALSE(lFrame.FanPanel()->isVisible());
  }
  EXPECT_EQ(lSeen, "kkkkYYYYYkkkkkYYYYYk");
  // This extra call moves the count on by one, so the loop below sees three dark grabs before the
  // red run, not four.
  lFrame.ShowState(Dorv(0));
  // Not connected: red in the light phase.
  std::string lRed;
  for (int i = 0; i < 10; ++i) {
    lFrame.ShowState(Dorv(0));
    lRed += Drawn(lFrame.ConnectionLamp()) == cqtnRed ? 'R' : 'k';
  }
  EXPECT_EQ(lRed, "kkkRRRRRkk");  // calls 22 to 31: on at 25, off at 30
}

}  // namespace
}  // namespace qtn

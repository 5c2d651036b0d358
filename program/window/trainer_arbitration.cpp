/*
 * Turns the heartbeat's readings into one arbitration: qtnArbitrationAntInputs fills the ANT
 * fields of the inputs from a sensor snapshot, then qtnArbitrate picks the serving session and the
 * flags the heartbeat applies. A linked CompuTrainer wins over USB trainers, and test mode keeps
 * the virtual session.
 */
#include "program/window/trainer_arbitration.h"

#include "devices/ant/ant_sensors_state.h"

namespace qtn {

TqtnArbitration qtnArbitrate(const TqtnArbitrationInputs& aIn) {
  TqtnArbitration lOut;
  // The worker runs only when nothing else can serve; for example, linked with a USB trainer
  // present gives false, and not linked leaves it unset.
  if (aIn.ComputrainerLinked)
    lOut.ComputrainerWorkerOn = !(aIn.UsbTrainersPresent || aIn.AntConfigHasTrainer || aIn.TestMode);
  lOut.ActiveSession = aIn.VirtualSession;
  if (aIn.ComputrainerLinked && !aIn.TestMode) {
    lOut.ActiveSession = aIn.ComputrainerSession;
    lOut.OtherTrainer = true;
  } else if (aIn.UsbTrainersPresent && !aIn.TestMode) {
    lOut.ActiveSession = aIn.FirstUsbSession;
    lOut.OtherTrainer = true;
    lOut.UsbTrainerServes = true;
  }
  lOut.NoTrainer = !(aIn.StickPresent && aIn.AntSourceConfigured);
  // NoTrainer stays true only with neither a usable ANT source nor another trainer; for example, a
  // stick with no configured slot and no USB trainer gives true.
  if (lOut.NoTrainer) lOut.NoTrainer = !lOut.OtherTrainer;
  lOut.PauseVirtual = lOut.OtherTrainer;
  return lOut;
}

void qtnArbitrationAntInputs(const yrn::TyrnAntSensorsState& aSnapshot, TqtnArbitrationInputs& aIn) {
  aIn.StickPresent = aSnapshot.fStickPresent != 0;
  bool lConfigured = false;
  for (yrn::TyrnAntSlot lSlot : {yrn::yrnAntSlotPowerMeter, yrn::yrnAntSlotSpeedCadence, yrn::yrnAntSlotSpeed,
                                 yrn::yrnAntSlotFecTrainer, yrn::yrnAntSlotSmartTrainer}) {
    const auto& lConfig = aSnapshot.fConfig.fSlots[lSlot];
    // A slot counts only when it scans and has a device number.
    if (lConfig.fScan != 0 && lConfig.fDevice.fDeviceNumber != 0) lConfigured = true;
  }
  aIn.AntSourceConfigured = lConfigured;
  aIn.AntConfigHasTrainer = aSnapshot.fConfig.HasTrainer();
}

}  // namespace qtn

/*
 * Builds the shared ride overlay brushes from a fixed colour table. The table has 32 entries; each
 * one maps to a TqtnCtlBrushes field through Entry. qtnCreateCtlBrushes makes one solid brush per
 * entry in cCreateOrder, taking zone colours from qtnPowerZones. qtnReleaseCtlBrushes releases the
 * same entries in index order.
 */
#include "render/overlays/ctl_brushes.h"

#include <stdexcept>

#include "support/text/display_texts.h"

namespace qtn {

namespace {

using yrn::TyrnColorF;

// Entries 21 through 28 are left default in the table: 21 is never made and 22..28 take their
// colours from the power zones.
constexpr std::size_t cEntries = 32;

// Index into the table of the zone entries and of the unused one.
constexpr std::size_t cUnused = 21;
constexpr std::size_t cFirstZone = 22;

const std::array<TyrnColorF, cEntries>& FixedColours() {
  // Built once on first use and shared by the colour lookup and brush creation.
  static const std::array<TyrnColorF, cEntries> cColours = [] {
    std::array<TyrnColorF, cEntries> c{};
    c[0] = TyrnColorF::Create(0.5f, 0.5f, 0.5f, 1);
    c[1] = TyrnColorF::Create(0, 0, 0, 1);
    c[2] = TyrnColorF::Create(0, 0, 0, 0.5f);
    c[3] = TyrnColorF::Create(0, 0, 0, 0.25f);
    c[4] = TyrnColorF::Create(0, 0.15f, 0.15f, 1);
    c[5] = TyrnColorF::Create(0.15f, 0, 0, 1);
    c[6] = TyrnColorF::Create(0.15f, 0, 0.15f, 1);
    c[7] = TyrnColorF::Create(0.15f, 0, 0, 1);
    c[8] = TyrnColorF::Create(1, 1, 1, 1);
    c[9] = TyrnColorF::Create(0, 0, 1, 1);
    c[10] = TyrnColorF::Create(1, 0.5f, 0, 1);
    c[11] = TyrnColorF::Create(0, 1, 0, 1);
    c[12] = TyrnColorF::Create(1, 0, 0, 1);
    c[13] = TyrnColorF::Create(0, 1, 0.8f, 0.5f);
    c[14] = TyrnColorF::Create(1, 0, 1, 1);
    c[15] = TyrnColorF::Create(0, 0, 0, 0.75f);
    c[16] = TyrnColorF::Create(0, 0, 0, 1);
    c[17] = TyrnColorF::Create(0.8f, 0.8f, 1, 1);
    c[18] = TyrnColorF::Create(1, 0, 0.5f, 1);
    c[19] = TyrnColorF::Create(1, 1, 0.2f, 1);
    c[20] = TyrnColorF::Create(0.6f, 1, 0.6f, 1);
    c[29] = TyrnColorF::Create(0, 1, 1, 1);
    c[30] = TyrnColorF::Create(0, 0.05f, 0.25f, 1);
    c[31] = TyrnColorF::Create(0, 0.5f, 1, 0.65f);
    return c;
  }();
  return cColours;
}

// Creation order: Grey, Black, BlackHalf, BlackQuarter, AzureTranslucent,
// DarkTeal, DarkRed, Navy, DarkPurple, DarkRed2, White, Blue, Orange, Green,
// Red, AquaHalf, Magenta, Zone 0..6, BlackThreeQuarter, Black2, Lavender,
// Pink, Yellow, LightGreen, Cyan.
constexpr std::array<std::size_t, 31> cCreateOrder{0,  1,  2,  3,  31, 4,  5,  30, 6,  7,  8,
                                                   9,  10, 11, 12, 13, 14, 22, 23, 24, 25, 26,
                                                   27, 28, 15, 16, 17, 18, 19, 20, 29};

}  // namespace

yrn::TyrnCanvasHandle& TqtnCtlBrushes::Entry(std::size_t aIndex) {
  switch (aIndex) {
    case 0: return Grey;
    case 1: return Black;
    case 2: return BlackHalf;
    case 3: return BlackQuarter;
    case 4: return DarkTeal;
    case 5: return DarkRed;
    case 6: return DarkPurple;
    case 7: return DarkRed2;
    case 8: return White;
    case 9: return Blue;
    case 10: return Orange;
    case 11: return Green;
    case 12: return Red;
    case 13: return AquaHalf;
    case 14: return Magenta;
    case 15: return BlackThreeQuarter;
    case 16: return Black2;
    case 17: return Lavender;
    case 18: return Pink;
    case 19: return Yellow;
    case 20: return LightGreen;
    case 21: return Unused21;
    case 29: return Cyan;
    case 30: return Navy;
    case 31: return AzureTranslucent;
    default:
      // Indices 22..28 map to Zone[0..6]; 32 and above throw.
      if (aIndex >= cFirstZone && aIndex < cFirstZone + 7) return Zone[aIndex - cFirstZone];
      throw std::out_of_range("TqtnCtlBrushes.Entry: index out of range");
  }
}

yrn::TyrnColorF qtnCtlBrushColour(std::size_t aIndex) {
  // Out-of-range indices return a default colour instead of throwing as Entry does.
  if (aIndex >= cEntries) return {};
  return FixedColours()[aIndex];
}

void qtnCreateCtlBrushes(TqtnCtlBrushes& aBrushes, yrn::IyrnCanvas& aCanvas) {
  // The order holds 31 indices, one for each entry except 21, so exactly one brush is made per
  // field that is used.
  for (std::size_t index : cCreateOrder) {
    TyrnColorF colour = FixedColours()[index];
    if (index >= cFirstZone && index < cFirstZone + 7)
      colour = TyrnColorF::FromRGBA(qtnPowerZones[index - cFirstZone].Color);
    aBrushes.Entry(index) = aCanvas.CreateSolidBrush(colour);
  }
}

void qtnReleaseCtlBrushes(TqtnCtlBrushes& aBrushes, yrn::IyrnCanvas& aCanvas) {
  for (std::size_t index = 0; index < cEntries; ++index) {
    // Skipped because entry 21 was never created; every other handle is released whatever its
    // value.
    if (index == cUnused) continue;
    aCanvas.ReleaseResource(aBrushes.Entry(index));
  }
}

}  // namespace qtn

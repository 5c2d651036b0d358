#include "render/video/video_disposable.h"

#include <algorithm>
#include <cstddef>

namespace yrn {

namespace {

// What one unit says of its packet's frame.
enum class TUnit {
  Disposable,  // a slice of a frame no other frame leans on
  Keeps,       // a slice others lean on, or a unit something else needs
  Neutral,     // nothing needs it (SEI, delimiter, filler)
};

TUnit H264Unit(std::uint8_t aHeader) {
  const int lType = aHeader & 0x1F;
  const int lRefIdc = (aHeader >> 5) & 0x03;
  if (lType >= 1 && lType <= 5) return lRefIdc == 0 ? TUnit::Disposable : TUnit::Keeps;
  if (lType == 6 || lType == 9 || lType == 12) return TUnit::Neutral;
  return TUnit::Keeps;
}

TUnit HevcUnit(std::uint8_t aHeader0, std::uint8_t aHeader1, std::int32_t aLayers) {
  const int lType = (aHeader0 >> 1) & 0x3F;
  const int lTemporalId = (aHeader1 & 0x07) - 1;
  if (lType <= 31) {
    // Sub-layer non-reference pictures: the even types below 16.
    const bool lNonReference = lType <= 14 && lType % 2 == 0;
    return lNonReference && aLayers > 0 && lTemporalId == aLayers - 1 ? TUnit::Disposable : TUnit::Keeps;
  }
  if (lType == 35 || lType == 38 || lType == 39 || lType == 40) return TUnit::Neutral;
  return TUnit::Keeps;
}

// Folds one unit (aUnit: its bytes from the header on) into the answer so
// far; false once the packet is known to be kept.
bool Fold(const TyrnNalLayout& aLayout, std::span<const std::uint8_t> aUnit, bool& aAnySlice) {
  TUnit lKind = TUnit::Keeps;
  if (aLayout.Codec == TyrnNalCodec::H264 && !aUnit.empty())
    lKind = H264Unit(aUnit[0]);
  else if (aLayout.Codec == TyrnNalCodec::Hevc && aUnit.size() >= 2)
    lKind = HevcUnit(aUnit[0], aUnit[1], aLayout.TemporalLayers);
  if (lKind == TUnit::Keeps) return false;
  if (lKind == TUnit::Disposable) aAnySlice = true;
  return true;
}

bool LengthPrefixed(const TyrnNalLayout& aLayout, std::span<const std::uint8_t> aPacket) {
  const auto lPrefix = static_cast<std::size_t>(aLayout.LengthSize);
  bool lAnySlice = false;
  std::size_t lAt = 0;
  while (lAt < aPacket.size()) {
    if (aPacket.size() - lAt < lPrefix) return false;
    std::size_t lLength = 0;
    for (std::size_t i = 0; i < lPrefix; ++i) lLength = (lLength << 8) | aPacket[lAt + i];
    lAt += lPrefix;
    if (lLength == 0 || lLength > aPacket.size() - lAt) return false;
    if (!Fold(aLayout, aPacket.subspan(lAt, lLength), lAnySlice)) return false;
    lAt += lLength;
  }
  return lAnySlice;
}

bool AnnexB(const TyrnNalLayout& aLayout, std::span<const std::uint8_t> aPacket) {
  bool lAnySlice = false;
  bool lAnyUnit = false;
  const std::size_t lSize = aPacket.size();
  for (std::size_t i = 0; i + 3 <= lSize; ++i) {
    if (aPacket[i] != 0 || aPacket[i + 1] != 0 || aPacket[i + 2] != 1) continue;
    const std::size_t lHeader = i + 3;
    // The unit's header bytes (its end does not matter: only the header is read).
    if (!Fold(aLayout, aPacket.subspan(lHeader, std::min<std::size_t>(2, lSize - lHeader)), lAnySlice)) return false;
    lAnyUnit = true;
    i = lHeader;
  }
  return lAnyUnit && lAnySlice;
}

}  // namespace

TyrnNalLayout yrnNalLayout(TyrnNalCodec aCodec, std::span<const std::uint8_t> aExtradata) {
  TyrnNalLayout lLayout;
  lLayout.Codec = aCodec;
  // avcC: version 1, then profile, compatibility, level, and the length
  // size less one in the low bits of byte 4.
  if (aCodec == TyrnNalCodec::H264 && aExtradata.size() >= 7 && aExtradata[0] == 1)
    lLayout.LengthSize = (aExtradata[4] & 0x03) + 1;
  // hvcC: version 1; byte 21 holds the frame rate's constancy (2 bits),
  // the temporal layers (3), whether they nest (1) and the length size
  // less one (2).
  if (aCodec == TyrnNalCodec::Hevc) {
    if (aExtradata.size() >= 23 && aExtradata[0] == 1) {
      lLayout.LengthSize = (aExtradata[21] & 0x03) + 1;
      lLayout.TemporalLayers = (aExtradata[21] >> 3) & 0x07;
    }
  }
  return lLayout;
}

bool yrnPacketDisposable(const TyrnNalLayout& aLayout, std::span<const std::uint8_t> aPacket) {
  if (aLayout.Codec == TyrnNalCodec::None || aPacket.empty()) return false;
  return aLayout.LengthSize > 0 ? LengthPrefixed(aLayout, aPacket) : AnnexB(aLayout, aPacket);
}

}  // namespace yrn

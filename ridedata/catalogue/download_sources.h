// Download sources of the route videos, as the catalogue file lists them
// under VIDEO_DOWNLOAD: one VIDEO element per source with the video's SKU,
// container, codec, resolution, frame rate, bit rate, source type and the
// source text (SRC).
//
// Delivered catalogues hold SRC enciphered (string cipher under the
// catalogue key base, with the SKU's text as pass); the maker's working
// file holds it in plain, and reading it enciphers every SRC in the
// document so that the document can be saved for delivery.
//
// Sources are immutable once read and shared (std::shared_ptr<const>):
// catalogue entries keep theirs alive across a reload of the list.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "ridedata/race/sku_rec.h"
#include "support/crypto/aes.h"
#include "support/crypto/program_keys.h"

namespace qtn {

// Field values of a source.
inline constexpr std::int32_t qtnDownloadContainerMp4 = 1;
inline constexpr std::int32_t qtnDownloadContainerWmv = 2;
inline constexpr std::int32_t qtnDownloadCodecH264 = 1;
inline constexpr std::int32_t qtnDownloadCodecVc1 = 2;
inline constexpr std::int32_t qtnDownloadRes1080 = 1;
inline constexpr std::int32_t qtnDownloadSourceType1 = 1;

// The program's key base of the download-source cipher: its key-file entry
// and the key read from it. Raises when the setting is missing.
inline constexpr yrn::TyrnNeededKey qtnCatalogueKeyBaseEntry{"catalogue_key_base", std::tuple_size_v<yrn::TyrnAesKey>};
yrn::TyrnAesKey qtnCatalogueKeyBase();

class TqtnRlvDirEntryDownloadSource {
 public:
  TqtnRlvDirEntryDownloadSource() = default;

  // Fills the source from a VIDEO element. Checks run in order: ENC, SKU,
  // CONTAINER, CODEC, RES, FPS, BITS, SRC_TYPE, SRC; the first failure
  // leaves the source not valid with the fields read so far. Changes the
  // element: ENC becomes "1" (added when missing) and a plain SRC is
  // replaced by its enciphered form. A SKU whose first four characters are
  // no valid SKU, and an enciphered SRC that does not decipher, fail their
  // check. Never raises.
  void ReadFromXml(pugi::xml_node aVideo, const yrn::TyrnAesKey& aKeyBase);

  const TqtnSkuRec& Sku() const { return fSku; }
  std::int32_t Container() const { return fContainer; }
  std::int32_t Codec() const { return fCodec; }
  std::int32_t Resolution() const { return fResolution; }
  std::int32_t FramesPerSecond() const { return fFramesPerSecond; }
  std::int32_t BitRate() const { return fBitRate; }
  std::int32_t SourceType() const { return fSourceType; }
  // The source in plain (UTF-8).
  const std::string& Source() const { return fSource; }
  bool Valid() const { return fValid; }

 private:
  TqtnSkuRec fSku;
  std::int32_t fContainer = 0;
  std::int32_t fCodec = 0;
  std::int32_t fResolution = 0;
  std::int32_t fFramesPerSecond = 0;
  std::int32_t fBitRate = 0;
  std::int32_t fSourceType = 0;
  std::string fSource;
  bool fValid = false;
};

using TqtnRlvDownloadSourceRef = std::shared_ptr<const TqtnRlvDirEntryDownloadSource>;

// Every source of the catalogue, sorted by SKU (the four SKU bytes as one
// little-endian 32-bit value); sources of one SKU keep their document
// order. Used on the catalogue's thread only.
class TqtnRlvDownloadsList {
 public:
  // Uses the program's key base, read on the first ReadFromXml.
  TqtnRlvDownloadsList() = default;
  explicit TqtnRlvDownloadsList(const yrn::TyrnAesKey& aKeyBase) : fKeyBase(aKeyBase) {}

  // Replaces the content with the VIDEO children of the root's
  // VIDEO_DOWNLOAD element (valid or not); empty without that element.
  // Changes the document as TqtnRlvDirEntryDownloadSource::ReadFromXml does.
  void ReadFromXml(pugi::xml_document& aDocument);

  std::int32_t Count() const { return static_cast<std::int32_t>(fSources.size()); }
  // Raises std::out_of_range for an index outside 0..Count()-1.
  const TqtnRlvDownloadSourceRef& GetSource(std::int32_t aIndex) const;
  // Binary search: true and the index of the first source of that SKU (in
  // document order), else false and the index where it would go.
  bool FindBySku(const TqtnSkuRec& aSku, std::int32_t& aIndex) const;
  // The first source of a SKU, or null.
  TqtnRlvDownloadSourceRef SourceOfSku(const TqtnSkuRec& aSku) const;
  void Clear() { fSources.clear(); }

 private:
  std::optional<yrn::TyrnAesKey> fKeyBase;
  std::vector<TqtnRlvDownloadSourceRef> fSources;
};

}  // namespace qtn

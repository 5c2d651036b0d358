/*
 * Reads the download sources of the catalogue's VIDEO_DOWNLOAD element and keeps them sorted for
 * lookup by SKU. Each VIDEO element is checked attribute by attribute into a source, and its SRC
 * is deciphered, or enciphered in the document when it is still plain, under the key base with the
 * SKU's text as pass. The list reads the key base once, lazily, unless it was given one, then
 * sorts by a 32-bit key made of the SKU's first four bytes. FindBySku and SourceOfSku
 * binary-search that order, so they depend on ReadFromXml having sorted it.
 */
#include "ridedata/catalogue/download_sources.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "support/crypto/program_keys.h"
#include "support/crypto/string_cipher.h"
#include "support/text/code_page_1252.h"

namespace qtn {

namespace {

// Packs the first four SKU bytes little-endian: bytes 0x41 0x42 0x43 0x44 give 0x44434241. This is
// the single sort key used by both the sort and the search.
std::uint32_t SkuKey(const TqtnSkuRec& aSku) {
  const auto& b = aSku.Bytes();
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// A decimal integer, optionally signed, nothing else around it.
bool ParseDecimal(const char* aText, std::int32_t& aValue) {
  const char* begin = aText;
  const char* end = aText + std::strlen(aText);
  // std::from_chars accepts a leading '-' but not a '+', so one '+' is skipped; an empty text, or
  // a lone "+", fails.
  if (begin != end && *begin == '+') ++begin;
  if (begin == end) return false;
  std::int32_t value = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, value, 10);
  // An overflow, or any character left over ("25fps"), fails and leaves aValue unchanged.
  if (ec != std::errc() || ptr != end) return false;
  aValue = value;
  return true;
}

}  // namespace

yrn::TyrnAesKey qtnCatalogueKeyBase() {
  const std::vector<std::uint8_t> bytes = yrn::yrnProgramKey(qtnCatalogueKeyBaseEntry.Name, qtnCatalogueKeyBaseEntry.Size);
  yrn::TyrnAesKey key{};
  // Copies as many bytes as yrnProgramKey returned into a zero-initialised key.
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

void TqtnRlvDirEntryDownloadSource::ReadFromXml(pugi::xml_node aVideo, const yrn::TyrnAesKey& aKeyBase) {
  // Every return below leaves the source invalid; only a complete pass sets fValid at the end.
  fValid = false;

  // ENC: the document is marked enciphered whatever follows.
  bool enciphered = false;
  pugi::xml_attribute enc = aVideo.attribute("ENC");
  if (enc) {
    // Only an exact "1" means SRC is already enciphered; any other value is overwritten with "1",
    // and SRC is then treated as plain.
    if (std::strcmp(enc.value(), "1") == 0) {
      enciphered = true;
    } else {
      enc.set_value("1");
    }
  } else {
    aVideo.append_attribute("ENC").set_value("1");
  }

  // SKU: the first four characters (code page 1252), which must be a SKU
  // of the catalogue's range.
  pugi::xml_attribute sku = aVideo.attribute("SKU");
  if (!sku) return;
  const std::string skuAnsi = yrn::yrnUtf8ToCp1252(sku.value());
  // A SKU shorter than four code page 1252 bytes cannot give the four-character index.
  if (skuAnsi.size() < 4) return;
  const int skuIndex = TqtnSkuRec::TryStrToIndex(std::string_view(skuAnsi).substr(0, 4));
  if (!TqtnSkuRec::IsValidIndex(skuIndex)) return;
  fSku = TqtnSkuRec::FromAnsi(skuAnsi);

  const char* container = aVideo.attribute("CONTAINER").as_string(nullptr);
  if (container == nullptr) return;
  if (std::strcmp(container, "MP4") == 0) {
    fContainer = qtnDownloadContainerMp4;
  } else if (std::strcmp(container, "WMV") == 0) {
    fContainer = qtnDownloadContainerWmv;
  } else {
    return;
  }

  const char* codec = aVideo.attribute("CODEC").as_string(nullptr);
  if (codec == nullptr) return;
  if (std::strcmp(codec, "H264") == 0) {
    fCodec = qtnDownloadCodecH264;
  } else if (std::strcmp(codec, "VC1") == 0) {
    fCodec = qtnDownloadCodecVc1;
  } else {
    return;
  }

  const char* res = aVideo.attribute("RES").as_string(nullptr);
  // Only "1920x1080", exactly, is accepted.
  if (res == nullptr || std::strcmp(res, "1920x1080") != 0) return;
  fResolution = qtnDownloadRes1080;

  const char* fps = aVideo.attribute("FPS").as_string(nullptr);
  if (fps == nullptr || !ParseDecimal(fps, fFramesPerSecond)) return;
  const char* bits = aVideo.attribute("BITS").as_string(nullptr);
  if (bits == nullptr || !ParseDecimal(bits, fBitRate)) return;

  const char* sourceType = aVideo.attribute("SRC_TYPE").as_string(nullptr);
  if (sourceType == nullptr || std::strcmp(sourceType, "1") != 0) return;
  fSourceType = qtnDownloadSourceType1;

  pugi::xml_attribute src = aVideo.attribute("SRC");
  if (!src) return;
  // The SKU's text serves as the cipher pass, so a source deciphers only under the SKU it was
  // enciphered with.
  const std::string pass = fSku.ToString();
  try {
    if (enciphered) {
      fSource = yrn::yrnDecryptStringAesCbc(src.value(), aKeyBase, pass);
    } else {
      std::string plain = src.value();
      // The element's SRC is replaced only after encryption succeeds; fSource keeps the plain
      // text.
      const std::string cipher = yrn::yrnEncryptStringAesCbc(plain, aKeyBase, pass);
      src.set_value(cipher.c_str());
      fSource = std::move(plain);
    }
  } catch (const std::exception&) {
    // A damaged source spoils only itself.
    fSource.clear();
    return;
  }
  fValid = true;
}

void TqtnRlvDownloadsList::ReadFromXml(pugi::xml_document& aDocument) {
  fSources.clear();
  pugi::xml_node downloads = aDocument.document_element().child("VIDEO_DOWNLOAD");
  if (!downloads) return;
  // The key base is read only when the document has VIDEO_DOWNLOAD, so a catalogue without
  // downloads never needs it.
  if (!fKeyBase) fKeyBase = qtnCatalogueKeyBase();
  for (pugi::xml_node video = downloads.child("VIDEO"); video; video = video.next_sibling("VIDEO")) {
    auto source = std::make_shared<TqtnRlvDirEntryDownloadSource>();
    // Invalid sources are kept in the list as well, and callers check Valid().
    source->ReadFromXml(video, *fKeyBase);
    fSources.push_back(std::move(source));
  }
  // A stable sort, so sources with equal SKU keys stay in document order and FindBySku finds the
  // first of them.
  std::stable_sort(fSources.begin(), fSources.end(), [](const TqtnRlvDownloadSourceRef& a, const TqtnRlvDownloadSourceRef& b) {
    return SkuKey(a->Sku()) < SkuKey(b->Sku());
  });
}

const TqtnRlvDownloadSourceRef& TqtnRlvDownloadsList::GetSource(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) throw std::out_of_range("TqtnRlvDownloadsList.GetSource: index out of range");
  return fSources[static_cast<std::size_t>(aIndex)];
}

bool TqtnRlvDownloadsList::FindBySku(const TqtnSkuRec& aSku, std::int32_t& aIndex) const {
  const std::uint32_t key = SkuKey(aSku);
  auto it = std::lower_bound(fSources.begin(), fSources.end(), key,
                             [](const TqtnRlvDownloadSourceRef& s, std::uint32_t k) { return SkuKey(s->Sku()) < k; });
  // On a miss this is the insertion point, which can equal Count().
  aIndex = static_cast<std::int32_t>(it - fSources.begin());
  return it != fSources.end() && SkuKey((*it)->Sku()) == key;
}

TqtnRlvDownloadSourceRef TqtnRlvDownloadsList::SourceOfSku(const TqtnSkuRec& aSku) const {
  std::int32_t index = 0;
  if (!FindBySku(aSku, index)) return nullptr;
  return fSources[static_cast<std::size_t>(index)];
}

}  // namespace qtn

/*
 * Tests how TqtnRlvDownloadsList reads the VIDEO entries of a catalogue document built in memory.
 * Each test assembles a RIDES_DATABASE text with the helpers below, parses it with pugixml and
 * hands the document to ReadFromXml. It then checks both the parsed sources and the document
 * itself, which ReadFromXml changes: a plain SRC is replaced by its enciphered form and ENC is set
 * to "1". The SKU is the pass of each cipher, so a test reads a rewritten SRC back with
 * yrnDecryptStringAesCbc under the same key and SKU. Round trips save the document raw and load it
 * again to show that a second reading leaves it as it is.
 */
#include "ridedata/catalogue/download_sources.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/crypto/string_cipher.h"

namespace qtn {
namespace {

// Sets each key byte to the seed plus seven times its index, wrapping modulo 256. Key byte 0
// equals the seed, so two different seeds always give two different keys, and a test can match or
// mismatch keys by seed alone.
yrn::TyrnAesKey TestKey(std::uint8_t aSeed) {
  yrn::TyrnAesKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(aSeed + 7 * i);
  return key;
}

// Nests the entries under VIDEO_DOWNLOAD in a RIDES_DATABASE of VER 1. This is the path the tests
// later walk with document_element().child("VIDEO_DOWNLOAD").child("VIDEO").
std::string Catalogue(const std::string& aVideos) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<RIDES_DATABASE><VER>1</VER><VIDEO_DOWNLOAD>" + aVideos +
         "</VIDEO_DOWNLOAD></RIDES_DATABASE>";
}

// The attribute text goes in verbatim, so callers must write XML escapes themselves, as the &amp;
// in the first test does.
std::string Video(const std::string& aAttributes) { return "<VIDEO " + aAttributes + "/>"; }

// Every attribute a valid entry needs except SRC, which tests append together with ENC when they
// need it. Its SKU "0123" is the pass the decrypt checks use.
const char* kGood = R"(SKU="0123" CONTAINER="MP4" CODEC="H264" RES="1920x1080" FPS="30" BITS="8000" SRC_TYPE="1")";

// A failed fatal assertion here returns only from this helper, not from the calling test.
void Load(pugi::xml_document& aDoc, const std::string& aText) {
  ASSERT_TRUE(aDoc.load_string(aText.c_str()));
}

// Raw format with an empty indent adds no whitespace, so two saves can be compared byte for byte.
std::string Save(const pugi::xml_document& aDoc) {
  std::ostringstream out;
  aDoc.save(out, "", pugi::format_raw);
  return out.str();
}

TEST(DownloadSources, PlainSourceIsEncipheredAndReadsBackTheSame) {
  const yrn::TyrnAesKey key = TestKey(3);
  pugi::xml_document doc;
  // The parser turns &amp; into a bare ampersand, which is why Source() is compared with "&"
  // below.
  Load(doc, Catalogue(Video(std::string(kGood) + R"( SRC="https://example.org/v/0123 &amp; more")")));
  TqtnRlvDownloadsList list(key);
  list.ReadFromXml(doc);
  ASSERT_EQ(list.Count(), 1);
  const auto& source = *list.GetSource(0);
  EXPECT_TRUE(source.Valid());
  EXPECT_EQ(source.Sku().ToString(), "0123");
  EXPECT_EQ(source.Container(), qtnDownloadContainerMp4);
  EXPECT_EQ(source.Codec(), qtnDownloadCodecH264);
  EXPECT_EQ(source.Resolution(), qtnDownloadRes1080);
  EXPECT_EQ(source.FramesPerSecond(), 30);
  EXPECT_EQ(source.BitRate(), 8000);
  EXPECT_EQ(source.SourceType(), 1);
  EXPECT_EQ(source.Source(), "https://example.org/v/0123 & more");

  // The document now carries ENC="1" and the enciphered source, under the
  // key base with the SKU as pass.
  const pugi::xml_node video = doc.document_element().child("VIDEO_DOWNLOAD").child("VIDEO");
  EXPECT_STREQ(video.attribute("ENC").value(), "1");
  const std::string cipher = video.attribute("SRC").value();
  // The stored SRC must differ from the plain text, or it would have been left unenciphered.
  EXPECT_NE(cipher, source.Source());
  EXPECT_EQ(yrn::yrnDecryptStringAesCbc(cipher, key, "0123"), "https://example.org/v/0123 & more");

  // The saved document reads back as the same plain source and stays as it is.
  const std::string exported = Save(doc);
  pugi::xml_document again;
  Load(again, exported);
  TqtnRlvDownloadsList second(key);
  second.ReadFromXml(again);
  ASSERT_EQ(second.Count(), 1);
  EXPECT_TRUE(second.GetSource(0)->Valid());
  EXPECT_EQ(second.GetSource(0)->Source(), "https://example.org/v/0123 & more");
  EXPECT_EQ(Save(again), exported);
}

// Only ENC="1" marks a stored SRC as enciphered; any other value is read as plain text and then
// enciphered like an entry without ENC.
TEST(DownloadSources, EncValueOtherThanOneMeansPlain) {
  const yrn::TyrnAesKey key = TestKey(5);
  pugi::xml_document doc;
  Load(doc, Catalogue(Video(std::string(kGood) + R"( ENC="0" SRC="plain")")));
  TqtnRlvDownloadsList list(key);
  list.ReadFromXml(doc);
  EXPECT_EQ(list.GetSource(0)->Source(), "plain");
  const pugi::xml_node video = doc.document_element().child("VIDEO_DOWNLOAD").child("VIDEO");
  EXPECT_STREQ(video.attribute("ENC").value(), "1");
  EXPECT_EQ(yrn::yrnDecryptStringAesCbc(video.attribute("SRC").value(), key, "0123"), "plain");
}

// Each case breaks one attribute. Container and Resolution record how far parsing got before the
// entry was rejected. In "res", for example, MP4 is already read as 1, but 1280x720 is refused, so
// Resolution stays 0. In "codec lower case", WMV gives Container 2.
TEST(DownloadSources, InvalidSourcesStayInTheListMarkedNotValid) {
  struct Case {
    const char* Name;
    std::string Attributes;
    std::int32_t Container;  // fields read before the failure
    std::int32_t Resolution;
    bool SrcUnchanged;       // stopped before SRC: the text stays as written
  };
  const std::string tail = R"( SRC="http://x/y")";
  const Case cases[] = {
      {"res", R"(SKU="0123" CONTAINER="MP4" CODEC="H264" RES="1280x720" FPS="30" BITS="1" SRC_TYPE="1")" + tail, 1, 0, true},
      {"container lower case", R"(SKU="0123" CONTAINER="mp4" CODEC="H264" RES="1920x1080" FPS="30" BITS="1" SRC_TYPE="1")" + tail, 0, 0, true},
      {"codec lower case", R"(SKU="0123" CONTAINER="WMV" CODEC="h264" RES="1920x1080" FPS="30" BITS="1" SRC_TYPE="1")" + tail, 2, 0, true},
      {"no SKU", R"(CONTAINER="MP4" CODEC="H264" RES="1920x1080" FPS="30" BITS="1" SRC_TYPE="1")" + tail, 0, 0, true},
      {"short SKU", R"(SKU="12" CONTAINER="MP4" CODEC="H264" RES="1920x1080" FPS="30" BITS="1" SRC_TYPE="1")" + tail, 0, 0, true},
      {"SKU not a SKU", R"(SKU="AB/." CONTAINER="MP4" CODEC="H264" RES="1920x1080" FPS="30" BITS="1" SRC_TYPE="1")" + tail, 0, 0, true},
      {"SKU index 0", R"(SKU="0000" CONTAINER="MP4" CODEC="H264" RES="1920x1080" FPS="30" BITS="1" SRC_TYPE="1")" + tail, 0, 0, true},
      {"FPS decimal", R"(SKU="0123" CONTAINER="MP4" CODEC="H264" RES="1920x1080" FPS="29.97" BITS="1" SRC_TYPE="1")" + tail, 1, 1, true},
      {"FPS blank", R"(SKU="0123" CONTAINER="MP4" CODEC="H264" RES="1920x1080" FPS=" 30" BITS="1" SRC_TYPE="1")" + tail, 1, 1, true},
      {"no BITS", R"(SKU="0123" CONTAINER="MP4" CODEC="H264" RES="1920x1080" FPS="30" SRC_TYPE="1")" + tail, 1, 1, true},
      {"BITS too large", R"(SKU="0123" CONTAINER="MP4" CODEC="H264" RES="1920x1080" FPS="30" BITS="99999999999" SRC_TYPE="1")" + tail, 1, 1, true},
      {"source type", R"(SKU="0123" CONTAINER="MP4" CODEC="H264" RES="1920x1080" FPS="30" BITS="1" SRC_TYPE="2")" + tail, 1, 1, true},
      {"no SRC", std::string(kGood), 1, 1, true},
      {"damaged enciphered SRC", std::string(kGood) + R"( ENC="1" SRC="!!! not base64 !!!")", 1, 1, true},
      {"plain text marked enciphered", std::string(kGood) + R"( ENC="1" SRC="http://x/y")", 1, 1, true},
  };
  const yrn::TyrnAesKey key = TestKey(9);
  for (const Case& c : cases) {
    pugi::xml_document doc;
    // A good source of another SKU after the bad one: the rest still loads.
    Load(doc, Catalogue(Video(c.Attributes) +
                        Video(R"(SKU="0200" CONTAINER="MP4" CODEC="H264" RES="1920x1080" FPS="25" BITS="2" SRC_TYPE="1" SRC="ok")")));
    // Captured before ReadFromXml, because reading rewrites the document in place.
    const std::string srcBefore =
        doc.document_element().child("VIDEO_DOWNLOAD").child("VIDEO").attribute("SRC").value();
    TqtnRlvDownloadsList list(key);
    list.ReadFromXml(doc);
    // A rejected entry still takes a slot in the list, so the count is two in every case.
    ASSERT_EQ(list.Count(), 2) << c.Name;
    const TqtnRlvDownloadSourceRef good = list.SourceOfSku(TqtnSkuRec::FromString("0200"));
    ASSERT_TRUE(good) << c.Name;
    EXPECT_TRUE(good->Valid()) << c.Name;
    EXPECT_EQ(good->Source(), "ok");
    // The list is sorted by SKU and the bad SKU varies by case, so the bad entry is found by its
    // Valid flag rather than by its position.
    const TqtnRlvDownloadSourceRef bad = list.GetSource(0)->Valid() ? list.GetSource(1) : list.GetSource(0);
    EXPECT_FALSE(bad->Valid()) << c.Name;
    EXPECT_EQ(bad->Container(), c.Container) << c.Name;
    EXPECT_EQ(bad->Resolution(), c.Resolution) << c.Name;
    // An invalid entry exposes an empty Source even when its SRC attribute holds text.
    EXPECT_TRUE(bad->Source().empty()) << c.Name;
    const pugi::xml_node video = doc.document_element().child("VIDEO_DOWNLOAD").child("VIDEO");
    // ENC="1" is written even on the entry that was rejected.
    EXPECT_STREQ(video.attribute("ENC").value(), "1") << c.Name;
    if (c.SrcUnchanged) {
      EXPECT_EQ(srcBefore, video.attribute("SRC").value()) << c.Name;
    }
  }
}

TEST(DownloadSources, SortedBySkuAndFirstOfDuplicatesWins) {
  pugi::xml_document doc;
  auto good = [](const char* aSku, const char* aSrc) {
    return Video(std::string(R"(CONTAINER="MP4" CODEC="H264" RES="1920x1080" FPS="30" BITS="1" SRC_TYPE="1" SKU=")") +
                 aSku + R"(" SRC=")" + aSrc + "\"");
  };
  // Two entries share SKU "0123" with different sources, so the test can see which one lookups
  // return.
  Load(doc, Catalogue(good("D005", "demo") + good("0123", "first") + good("0045", "other") + good("0123", "second")));
  TqtnRlvDownloadsList list(TestKey(1));
  list.ReadFromXml(doc);
  ASSERT_EQ(list.Count(), 4);
  // Duplicate SKUs are kept as separate valid entries, not merged.
  for (std::int32_t i = 0; i < 4; ++i) EXPECT_TRUE(list.GetSource(i)->Valid()) << i;
  // The four bytes as one little-endian value: "0123" 0x33323130 before
  // "D005" 0x35303044 before "0045" 0x35343030.
  EXPECT_EQ(list.GetSource(0)->Source(), "first");
  EXPECT_EQ(list.GetSource(1)->Source(), "second");
  EXPECT_EQ(list.GetSource(2)->Sku().ToString(), "D005");
  EXPECT_EQ(list.GetSource(3)->Sku().ToString(), "0045");

  std::int32_t index = -1;
  // FindBySku reports the first of the duplicates, index 0, and SourceOfSku returns that same
  // "first" entry.
  EXPECT_TRUE(list.FindBySku(TqtnSkuRec::FromString("0123"), index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(list.FindBySku(TqtnSkuRec::FromString("0045"), index));
  EXPECT_EQ(index, 3);
  EXPECT_EQ(list.SourceOfSku(TqtnSkuRec::FromString("0123"))->Source(), "first");
  EXPECT_FALSE(list.FindBySku(TqtnSkuRec::FromString("0124"), index));
  EXPECT_EQ(list.SourceOfSku(TqtnSkuRec::FromString("0999")), nullptr);
  // An index equal to Count() is out of range and throws std::out_of_range.
  EXPECT_THROW(list.GetSource(4), std::out_of_range);

  // A source handed out outlives the next reading of the list.
  const TqtnRlvDownloadSourceRef kept = list.GetSource(0);
  pugi::xml_document empty;
  Load(empty, "<RIDES_DATABASE><VER>1</VER></RIDES_DATABASE>");
  // A catalogue with no VIDEO_DOWNLOAD empties the list.
  list.ReadFromXml(empty);
  EXPECT_EQ(list.Count(), 0);
  // The handle still reads its source after the list that produced it has been emptied.
  EXPECT_EQ(kept->Source(), "first");
}

// The source is enciphered under seed 11 and read back under seed 12.
TEST(DownloadSources, AnotherKeyBaseCannotReadTheSource) {
  pugi::xml_document doc;
  Load(doc, Catalogue(Video(std::string(kGood) + R"( SRC="https://example.org/secret/path/video.mp4")")));
  TqtnRlvDownloadsList writer(TestKey(11));
  writer.ReadFromXml(doc);
  const std::string exported = Save(doc);
  pugi::xml_document again;
  Load(again, exported);
  TqtnRlvDownloadsList reader(TestKey(12));
  reader.ReadFromXml(again);
  ASSERT_EQ(reader.Count(), 1);
  const auto& source = *reader.GetSource(0);
  // Deciphering under the wrong key can either fail or yield other text, so the test accepts both
  // outcomes.
  EXPECT_TRUE(!source.Valid() || source.Source() != "https://example.org/secret/path/video.mp4");
}

TEST(DownloadSources, ProgramKeyBaseFromTheSettings) {
  // The shipped settings carry a 32-byte key base; a round trip through it works.
  const yrn::TyrnAesKey key = qtnCatalogueKeyBase();
  pugi::xml_document doc;
  Load(doc, Catalogue(Video(std::string(kGood) + R"( SRC="s")")));
  // A list built without a key uses the program key base; the decrypt below with
  // qtnCatalogueKeyBase proves it.
  TqtnRlvDownloadsList list;
  list.ReadFromXml(doc);
  ASSERT_TRUE(list.GetSource(0)->Valid());
  const pugi::xml_node video = doc.document_element().child("VIDEO_DOWNLOAD").child("VIDEO");
  EXPECT_EQ(yrn::yrnDecryptStringAesCbc(video.attribute("SRC").value(), key, "0123"), "s");
}

}  // namespace
}  // namespace qtn

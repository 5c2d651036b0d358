// The video pass on llvmpipe: colours of flat blocks against the matrix,
// the colour fix, a decoded test video against swscale, texture life and
// uploads, the hardware path with a texture handed over.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <filesystem>
#include <optional>
#include <tuple>
#include <vector>
#include <unistd.h>

#include "render/gl/gl_api.h"
#include "render/gl/tests/gl_test_support.h"
#include "render/video/testing/test_video_writer.h"
#include "render/video/video_frame_extractor.h"

namespace qtn::test {
namespace {

// Four flat blocks side by side, each 16 pixels wide (on the chroma grid).
const TYuv cBlocks[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {180, 128, 128}};
TYuv Block(int aX, int) { return cBlocks[(aX / 16) % 4]; }

class GlVideoTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeDevice({}); }
  // aCpu: planar frames converted by the processor, by the YUV program, or
  // (unset) as the renderer suggests.
  void MakeDevice(std::optional<bool> aCpu) {
    if (fDevice) fDevice->RenderThreadStopped();
    fDevice = std::make_shared<TqtnGraphicsGl>(TqtnGraphicsGl::TOptions{fPlatform, fSource, {}, {}, aCpu});
    ASSERT_TRUE(fDevice->ConnectDevice()) << fDevice->LastError();
  }
  void TearDown() override { fDevice->RenderThreadStopped(); }

  // The frame tick's calls for one frame.
  void Show(const TFrame& aFrame, TqtnColourFix aFix = {}) {
    fDevice->EnsureVideoTextures(true, aFrame.Info);
    fDevice->UploadVideoFrame(aFrame.Info, aFix);
  }
  void Open(const TFrame& aFrame) { fDevice->VideoOpened(aFrame.Info); }

  std::shared_ptr<TqtnEglGlPlatform> fPlatform = std::make_shared<TqtnEglGlPlatform>();
  std::shared_ptr<IqtnGlTextureSource> fSource;
  std::shared_ptr<TqtnGraphicsGl> fDevice;
};

struct TColourCase {
  const char* Name;
  int Width;
  int Height;
  int Format;  // 2 and 4 I420, 5 and 6 NV12
  bool Bt709;
};

void PrintTo(const TColourCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

// Each case by the YUV program and by the processor's conversion.
class GlColourTest : public GlVideoTest, public ::testing::WithParamInterface<std::tuple<TColourCase, bool>> {};

TEST_P(GlColourTest, FlatBlocksComeOutAsTheMatrixSays) {
  const TColourCase& c = std::get<0>(GetParam());
  const bool lCpu = std::get<1>(GetParam());
  MakeDevice(lCpu);
  TFrame lFrame = c.Format == 2 || c.Format == 4 ? MakeI420(c.Width, c.Height, Block) : MakeNv12(c.Width, c.Height, Block);
  lFrame.Info.FrameFormat = static_cast<std::uint8_t>(c.Format);
  Open(lFrame);
  Show(lFrame);
  // Frames of an odd size are converted by the program either way.
  EXPECT_EQ(fDevice->LastPass(), lCpu && c.Width % 2 == 0 ? "yuv_cpu" : "yuv");
  const auto lPixels = fDevice->ReadVideoTarget();
  ASSERT_EQ(lPixels.size(), static_cast<std::size_t>(c.Width * c.Height * 4));
  for (int b = 0; b < 4; ++b) {
    const TRgb lWant = ExpectedRgb(cBlocks[b].Y, cBlocks[b].U, cBlocks[b].V, c.Bt709);
    for (int y : {0, c.Height / 2, c.Height - 1})
      for (int x : {b * 16 + 1, b * 16 + 8, b * 16 + 14}) {
        const TRgb lGot = At(lPixels, c.Width, x, y);
        EXPECT_TRUE(Near(lGot, lWant, 2)) << "block " << b << " at " << x << "," << y << ": " << Text(lGot)
                                          << " want " << Text(lWant);
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, GlColourTest,
                         ::testing::Combine(::testing::Values(TColourCase{"I420_601", 64, 32, 2, false},
                                           TColourCase{"Nv12_601", 64, 32, 5, false},
                                           TColourCase{"I420_709", 64, 720, 2, true},
                                           TColourCase{"Nv12_709", 64, 720, 5, true},
                                           TColourCase{"I420_601_719", 64, 718, 2, false},
                                           TColourCase{"Code4_601", 64, 32, 4, false},
                                           TColourCase{"Code6_709", 64, 720, 6, true},
                                           // Chroma rows that are not the pairs as they stand.
                                           TColourCase{"Nv12_odd_width", 63, 32, 5, false},
                                           TColourCase{"I420_odd_width", 63, 32, 2, false}),
                                            ::testing::Bool()),
                         [](const auto& aInfo) {
                           return std::string(std::get<0>(aInfo.param).Name) +
                                  (std::get<1>(aInfo.param) ? "_cpu" : "_program");
                         });

// The RGB frame of the same blocks (the matrix's colours) comes out as it
// went in.
TEST_F(GlVideoTest, RgbFramePassesThroughWithTheYTextureOnly) {
  TRgb lColours[4];
  for (int b = 0; b < 4; ++b) lColours[b] = ExpectedRgb(cBlocks[b].Y, cBlocks[b].U, cBlocks[b].V, false);
  const TFrame lFrame = MakeBgrx(64, 32, [&](int x, int) { return lColours[x / 16]; });
  Open(lFrame);
  Show(lFrame, TqtnColourFix{0.2f, 3.0f, 2.0f});  // not applied to RGB frames
  EXPECT_TRUE(fDevice->HasTexY());
  EXPECT_FALSE(fDevice->HasTexUV());
  EXPECT_EQ(fDevice->LastPass(), "picture");  // drawn unconverted
  const auto lPixels = fDevice->ReadVideoTarget();
  for (int b = 0; b < 4; ++b) {
    const TRgb lGot = At(lPixels, 64, b * 16 + 7, 17);
    EXPECT_TRUE(Near(lGot, lColours[b], 2)) << b << ": " << Text(lGot);
  }
}

TEST_F(GlVideoTest, ColourFixFollowsTheFormula) {
  struct TFix {
    float Floor, Scale, Power;
  };
  for (const TFix f : {TFix{0, 1, 1}, TFix{0.1f, 1.5f, 2.0f}, TFix{0.0f, 2.0f, 0.5f}, TFix{0.3f, 1.0f, 1.0f}}) {
    const TFrame lFrame = MakeI420(64, 32, Block, static_cast<std::int64_t>(f.Scale * 100 + f.Power * 10 + f.Floor * 1000));
    Open(lFrame);
    Show(lFrame, TqtnColourFix{f.Floor, f.Scale, f.Power});
    // The identity is not worked out (llvmpipe: the processor converts).
    EXPECT_EQ(fDevice->LastPass(), f.Floor == 0 && f.Scale == 1 && f.Power == 1 ? "yuv_cpu" : "yuv_fix");
    const auto lPixels = fDevice->ReadVideoTarget();
    for (int b = 0; b < 4; ++b) {
      const TRgb lWant = ExpectedFixedRgb(cBlocks[b].Y, cBlocks[b].U, cBlocks[b].V, false, f.Floor, f.Scale, f.Power);
      const TRgb lGot = At(lPixels, 64, b * 16 + 8, 9);
      EXPECT_TRUE(Near(lGot, lWant, 2)) << "fix " << f.Floor << "/" << f.Scale << "/" << f.Power << " block " << b
                                        << ": " << Text(lGot) << " want " << Text(lWant);
    }
  }
}

// The processor's conversion draws what the YUV program draws, pixel for
// pixel: frames of random samples (every value and neighbour) in both
// matrices, I420 and NV12 (padded too), widths not a multiple of eight.
TEST_F(GlVideoTest, TheProcessorsConversionIsTheProgramsPicture) {
  struct TCase {
    const char* Name;
    int Width;
    int Height;
    std::uint8_t Format;
    bool Padded;
  };
  const TCase lCases[] = {{"1080p I420", 1920, 1080, 2, false}, {"BT.601 NV12", 72, 718, 5, false},
                          {"NV12 padded", 40, 36, 6, true},     {"I420 of 70 x 34", 70, 34, 2, false},
                          {"NV12 of 6 x 2", 6, 2, 5, false}};
  std::uint32_t lSeed = 12345;
  for (const TCase& c : lCases) {
    SCOPED_TRACE(c.Name);
    TFrame lFrame;
    lFrame.Info = MakeI420(c.Width, c.Height, Block).Info;
    lFrame.Info.FrameFormat = c.Format;
    lFrame.Info.PaddedLuma = c.Padded;
    lFrame.Data.resize(static_cast<std::size_t>(c.Width * (c.Height + 16) * 2));
    for (auto& b : lFrame.Data) b = static_cast<std::uint8_t>((lSeed = lSeed * 1664525u + 1013904223u) >> 24);
    lFrame.Info.FrameData = lFrame.Data.data();
    std::vector<std::uint8_t> lPictures[2];
    for (const bool lCpu : {false, true}) {
      MakeDevice(lCpu);
      Open(lFrame);
      Show(lFrame);
      ASSERT_EQ(fDevice->LastPass(), lCpu ? "yuv_cpu" : "yuv");
      lPictures[lCpu] = fDevice->ReadVideoTarget();
      ASSERT_EQ(lPictures[lCpu].size(), static_cast<std::size_t>(c.Width * c.Height * 4));
    }
    int lOff = 0;
    for (std::size_t i = 0; i < lPictures[0].size(); ++i) {
      const int lDiff = std::abs(lPictures[0][i] - lPictures[1][i]);
      ASSERT_LE(lDiff, 1) << "byte " << i;
      lOff += lDiff;
    }
    // A level off only where the exact value lies a hair from a half.
    EXPECT_LE(lOff, static_cast<int>(lPictures[0].size() / 10000)) << lOff << " bytes a level off";
  }
}

// A decoded frame of a generated video against swscale's conversion with
// the same matrix (BT.601 limited below 720 rows, swscale's default), on
// the pixels whose neighbourhood is flat.
TEST_F(GlVideoTest, DecodedFrameMatchesSwscale) {
  const std::string lDir = ::testing::TempDir() + "zelvo_gl_video_" + std::to_string(getpid());
  std::filesystem::create_directories(lDir);
  const std::string lPath = lDir + "/ride.mp4";
  yrn::TyrnTestVideoParams lParams;
  lParams.FrameCount = 3;
  yrn::yrnWriteTestVideo(lPath, lParams);
  yrn::TyrnVideoFrameExtractor lDecoder;
  ASSERT_TRUE(lDecoder.Startup());
  ASSERT_TRUE(lDecoder.Open(lPath, false)) << lDecoder.LastFailedStep();
  ASSERT_TRUE(lDecoder.ReadSample(0, true)) << lDecoder.LastFailedStep();
  const yrn::TyrnVideoFrameInfo& lInfo = lDecoder.FrameInfo();
  ASSERT_EQ(lInfo.FrameFormat, 2);
  const int w = lInfo.Width;
  const int h = lInfo.Height;
  fDevice->VideoOpened(lInfo);
  fDevice->EnsureVideoTextures(true, lInfo);
  fDevice->UploadVideoFrame(lInfo, TqtnColourFix{});
  const auto lPixels = fDevice->ReadVideoTarget();

  const std::uint8_t* lY = lInfo.FrameData;
  const std::uint8_t* lU = lY + w * h;
  const std::uint8_t* lV = lU + (w / 2) * (h / 2);
  SwsContext* lSws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr,
                                    nullptr);
  ASSERT_NE(lSws, nullptr);
  std::vector<std::uint8_t> lRef(static_cast<std::size_t>(w * h * 4));
  const std::uint8_t* lSrc[3] = {lY, lU, lV};
  const int lSrcStride[3] = {w, w / 2, w / 2};
  std::uint8_t* lDst[1] = {lRef.data()};
  const int lDstStride[1] = {w * 4};
  sws_scale(lSws, lSrc, lSrcStride, 0, h, lDst, lDstStride);
  sws_freeContext(lSws);
  lDecoder.Close();
  lDecoder.Shutdown();
  std::filesystem::remove_all(lDir);

  int lCompared = 0;
  for (int y = 2; y < h - 2; y += 2)
    for (int x = 2; x < w - 2; x += 2) {
      bool lFlat = true;
      for (int dy = -2; dy <= 2 && lFlat; ++dy)
        for (int dx = -2; dx <= 2 && lFlat; ++dx)
          lFlat = lY[(y + dy) * w + x + dx] == lY[y * w + x];
      const int cx = x / 2;
      const int cy = y / 2;
      for (int dy = -1; dy <= 1 && lFlat; ++dy)
        for (int dx = -1; dx <= 1 && lFlat; ++dx)
          lFlat = lU[(cy + dy) * (w / 2) + cx + dx] == lU[cy * (w / 2) + cx] &&
                  lV[(cy + dy) * (w / 2) + cx + dx] == lV[cy * (w / 2) + cx];
      if (!lFlat) continue;
      ++lCompared;
      const TRgb lGot = At(lPixels, w, x, y);
      const TRgb lWant = At(lRef, w, x, y);
      ASSERT_TRUE(Near(lGot, lWant, 2)) << x << "," << y << ": " << Text(lGot) << " swscale " << Text(lWant);
    }
  // The flat parts of the picture (the grey field and the index blocks).
  EXPECT_GT(lCompared, w * h / 64);
}

// Clips filmed upright (96 x 160, the index blocks along the top) and
// stored turned and mirrored, with the display matrix that shows them
// upright: the video target holds them upright, bit 0 on the left.
TEST_F(GlVideoTest, TurnedClipsComeOutUpright) {
  av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics
  const std::string lDir = ::testing::TempDir() + "zelvo_gl_turn_" + std::to_string(getpid());
  std::filesystem::create_directories(lDir);
  yrn::TyrnVideoFrameExtractor lDecoder(nullptr, 1);
  ASSERT_TRUE(lDecoder.Startup());
  for (const std::int32_t lRotation : {90, 0, 180, 270})
    for (const bool lMirrored : {false, true}) {
      SCOPED_TRACE(std::to_string(lRotation) + (lMirrored ? " mirrored" : ""));
      const std::string lPath =
          lDir + "/turn-" + std::to_string(lRotation) + (lMirrored ? "-mirrored" : "") + ".mp4";
      yrn::TyrnTestVideoParams lParams;
      lParams.Width = 96;
      lParams.Height = 160;
      lParams.FrameCount = 6;
      lParams.DisplayRotation = lRotation;
      lParams.DisplayMirrored = lMirrored;
      yrn::yrnWriteTestVideo(lPath, lParams);
      ASSERT_TRUE(lDecoder.Open(lPath, false)) << lDecoder.LastFailedStep();
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(lDecoder.ReadSample(0, true));
      const yrn::TyrnVideoFrameInfo& lInfo = lDecoder.FrameInfo();
      fDevice->VideoOpened(lInfo);
      fDevice->EnsureVideoTextures(true, lInfo);
      fDevice->UploadVideoFrame(lInfo, TqtnColourFix{});
      ASSERT_EQ(fDevice->VideoTargetWidth(), 96);
      ASSERT_EQ(fDevice->VideoTargetHeight(), 160);
      const auto lPixels = fDevice->ReadVideoTarget();
      ASSERT_EQ(lPixels.size(), 96u * 160 * 4);
      std::vector<std::uint8_t> lGreen(96 * 160);
      for (std::size_t i = 0; i < lGreen.size(); ++i) lGreen[i] = lPixels[i * 4 + 1];
      EXPECT_EQ(yrn::yrnReadTestFrameIndex(lGreen.data(), 96, 96, 160), 5);
    }
  lDecoder.Close();
  lDecoder.Shutdown();
  std::filesystem::remove_all(lDir);
}

TEST_F(GlVideoTest, TexturesKeptForTheSameSizeRebuiltForAnother) {
  const TFrame a = MakeI420(64, 32, Block, 1);
  Open(a);
  Show(a);
  EXPECT_EQ(fDevice->TextureBuildCount(), 1);
  // A second video of the same size.
  const TFrame b = MakeI420(64, 32, Block, 2);
  Open(b);
  Show(b);
  EXPECT_EQ(fDevice->TextureBuildCount(), 1);
  // Another size: rebuilt on the next frame.
  const TFrame c = MakeI420(32, 16, Block, 3);
  Open(c);
  EXPECT_EQ(fDevice->TextureBuildCount(), 1);
  Show(c);
  EXPECT_EQ(fDevice->TextureBuildCount(), 2);
  EXPECT_EQ(fDevice->ReadVideoTarget().size(), 32u * 16u * 4u);
  EXPECT_EQ(fDevice->UploadCount(), 3);
}

TEST_F(GlVideoTest, AnUnchangedFrameIsNotUploadedAgain) {
  TFrame a = MakeI420(64, 32, Block, 5);
  Open(a);
  Show(a);
  Show(a);
  Show(a);
  EXPECT_EQ(fDevice->UploadCount(), 1);
  a.Info.SamplesRead2 = 6;
  Show(a);
  EXPECT_EQ(fDevice->UploadCount(), 2);
  EXPECT_EQ(fDevice->UploadedPosition(), a.Info.LastSampleTime);
  // A newly opened video uploads its first frame even with the same count.
  Open(a);
  Show(a);
  EXPECT_EQ(fDevice->UploadCount(), 3);
}

TEST_F(GlVideoTest, HardwarePathDrawsTheHandedOverTextureWithTheColourFix) {
  auto lSource = std::make_shared<TFakeTextureSource>();
  fDevice->RenderThreadStopped();
  fDevice = std::make_shared<TqtnGraphicsGl>(TqtnGraphicsGl::TOptions{fPlatform, lSource, {}, {}, {}});
  ASSERT_TRUE(fDevice->ConnectDevice());
  // The decoder's texture: left half (200, 100, 50), right half (20, 240, 120).
  std::vector<std::uint8_t> lRgba(64 * 32 * 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = &lRgba[static_cast<std::size_t>((y * 64 + x) * 4)];
      const bool lLeft = x < 32;
      p[0] = lLeft ? 200 : 20;
      p[1] = lLeft ? 100 : 240;
      p[2] = lLeft ? 50 : 120;
      p[3] = 255;
    }
  GLuint lTexture = 0;
  glGenTextures(1, &lTexture);
  glBindTexture(GL_TEXTURE_2D, lTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, lRgba.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  lSource->fTexture = lTexture;

  yrn::TyrnVideoFrameInfo lInfo;
  lInfo.FrameLock = std::make_shared<yrn::TyrnFrameLock>();
  lInfo.Width = 64;
  lInfo.Height = 32;
  lInfo.HardwareFrames = true;
  lInfo.SharedHandle = 77;
  lInfo.Open = true;
  fDevice->VideoOpened(lInfo);
  EXPECT_EQ(lSource->fOpened, 77u);
  EXPECT_TRUE(fDevice->EnsureVideoTextures(true, lInfo));
  EXPECT_FALSE(fDevice->HasTexY());
  const TqtnColourFix lFix{0.1f, 1.5f, 2.0f};
  fDevice->UploadVideoFrame(lInfo, lFix);
  EXPECT_EQ(fDevice->LastPass(), "colour_fix");
  EXPECT_EQ(fDevice->UploadCount(), 0);
  const auto lPixels = fDevice->ReadVideoTarget();
  const TRgb lLeft = At(lPixels, 64, 10, 10);
  const TRgb lRight = At(lPixels, 64, 50, 20);
  EXPECT_TRUE(Near(lLeft, ExpectedFix(TRgb{200, 100, 50}, 0.1f, 1.5f, 2.0f), 2)) << Text(lLeft);
  EXPECT_TRUE(Near(lRight, ExpectedFix(TRgb{20, 240, 120}, 0.1f, 1.5f, 2.0f), 2)) << Text(lRight);
  fDevice->VideoClosed();
  EXPECT_EQ(lSource->fClosed, std::vector<std::uint32_t>{lTexture});
  glDeleteTextures(1, &lTexture);
}

}  // namespace
}  // namespace qtn::test

namespace qtn::test {
namespace {

// Codes 0, 3 and 7 carry no picture: nothing is uploaded or converted.
TEST_F(GlVideoTest, FramesOfCodesWithoutAPictureAreNotDrawn) {
  for (const std::uint8_t lCode : {0, 3, 7}) {
    TFrame lFrame = MakeI420(64, 32, Block, 10 + lCode);
    lFrame.Info.FrameFormat = lCode;
    Open(lFrame);
    Show(lFrame);
  }
  EXPECT_EQ(fDevice->UploadCount(), 0);
  EXPECT_EQ(fDevice->LastPass(), "");
}

}  // namespace
}  // namespace qtn::test

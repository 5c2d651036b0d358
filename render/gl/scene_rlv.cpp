/*
 * Turns the engine's ride into a list of markers and draws them as textured quads seen by a fixed
 * camera. qtnSceneInputOf copies what the ride holds, and qtnSceneMarkers filters and orders it.
 * TqtnSceneRlv::Draw places a disc for each marker, plus a pole and a tag for each rider, through
 * ViewProjection, the same matrix qtnSceneProject uses to map world points to window pixels.
 * CreateResources must run with GL current before Draw, since it makes the disc and pole textures
 * and the tag metrics that TagTexture needs. Tag textures are cached per slot until Release
 * deletes them.
 */
#include "render/gl/scene_rlv.h"

#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <string>
#include <utility>

#include "render/engine/g3d_context.h"
#include "render/engine/g3d_manager.h"
#include "render/gl/gl_api.h"
#include "render/gl/graphics_gl.h"
#include "render/qtcanvas/canvas_qt.h"
#include "ridedata/race/rider_id.h"
#include "ridedata/rides/rlv_ride.h"

namespace qtn {

namespace {

constexpr float cHorizontalFov = 0.5f;
constexpr float cAspect = 1.7777778f;
constexpr float cNear = 0.1f;
constexpr float cFar = 10000.0f;
constexpr float cQuarterTurn = 1.5707964f;
constexpr std::int32_t cTagFontSize = 48;

glm::mat4 ViewProjection() {
  // Derives the vertical field of view from the horizontal one: tan(0.25) / 1.7777778 ≈ 0.1436,
  // whose arctangent doubled is about 0.285 rad.
  const float lVerticalFov = 2.0f * std::atan(std::tan(cHorizontalFov * 0.5f) / cAspect);
  const glm::mat4 lProjection = glm::perspectiveLH_NO(lVerticalFov, cAspect, cNear, cFar);
  const glm::mat4 lView = glm::lookAtLH(glm::vec3(0, 4, 0), glm::vec3(0, 1000, 10000), glm::vec3(0, 1, 0));
  return lProjection * lView;
}

// Both bounds are inclusive: 1 m and 99 m ahead are both shown.
bool Ahead(float aAhead) { return aAhead >= qtnSceneMinAhead && aAhead <= qtnSceneMaxAhead; }

float LateralX(std::int32_t aIndex) {
  // For the non-negative indices used here this is aIndex % 2, so indices 0, 1, 2, 3 give x = 0,
  // 1, -2, 3.
  return static_cast<float>(aIndex % 10 % 2 == 1 ? aIndex : -aIndex);
}

// A picture of aWidth x aHeight drawn once by aPaint and uploaded.
template <typename TPaint>
std::uint32_t Picture(TqtnGraphicsGl& aDevice, std::int32_t aWidth, std::int32_t aHeight, TPaint aPaint) {
  yrn::TyrnCanvasQt lCanvas(aWidth, aHeight);
  lCanvas.BeginDraw();
  aPaint(lCanvas);
  lCanvas.EndDraw();
  std::uint32_t lTexture = 0;
  // If the upload leaves lTexture at 0, DrawMesh later draws nothing with it.
  aDevice.UploadImage(lTexture, lCanvas);
  return lTexture;
}

}  // namespace

TqtnSceneInput qtnSceneInputOf(const TqtnRlvRide* aRide, std::int32_t aMarkerMode, std::int32_t aOwnId) {
  TqtnSceneInput lInput;
  lInput.MarkerMode = aMarkerMode;
  lInput.OwnId = aOwnId;
  // Without a ride HasRide stays false, so qtnSceneMarkers returns no markers.
  if (!aRide) return lInput;
  lInput.HasRide = true;
  lInput.RideDistance = aRide->Position();
  lInput.PeersAllowed = aRide->SingleVideo() || aRide->CatalogueRide();
  for (std::int32_t i = 0; i < aRide->PacerCount(); ++i) {
    const TqtnPacer& lPacer = aRide->GetPacer(i);
    lInput.Pacers.push_back(TqtnScenePacer{lPacer.Active(), lPacer.Position(), lPacer.Name()});
  }
  for (std::int32_t i = 0; i < aRide->NetPeerCount(); ++i) lInput.Peers.push_back(aRide->GetNetPeer(i));
  return lInput;
}

std::vector<TqtnSceneMarker> qtnSceneMarkers(const TqtnSceneInput& aInput) {
  std::vector<TqtnSceneMarker> lMarkers;
  if (!aInput.HasRide || aInput.MarkerMode == 0) return lMarkers;
  // Pacers in range, nearest first.
  std::vector<const TqtnScenePacer*> lPacers;
  for (const TqtnScenePacer& lPacer : aInput.Pacers) {
    // The cap counts pacers already taken, so the first ten in range in list order are kept, not
    // the nearest ten.
    if (static_cast<std::int32_t>(lPacers.size()) >= qtnSceneMaxItems) break;
    if (lPacer.Active && Ahead(lPacer.Position - aInput.RideDistance)) lPacers.push_back(&lPacer);
  }
  // Exchange sort by Position, ascending; every pacer is measured from the same RideDistance, so
  // this puts the nearest first.
  for (std::size_t i = 0; i < lPacers.size(); ++i)
    for (std::size_t j = i + 1; j < lPacers.size(); ++j)
      if (lPacers[i]->Position > lPacers[j]->Position) std::swap(lPacers[i], lPacers[j]);
  // Other riders in range, in list order.
  std::vector<const TqtnNetPeerStateRec*> lPeers;
  if (aInput.PeersAllowed) {
    for (const TqtnNetPeerStateRec& lPeer : aInput.Peers) {
      if (static_cast<std::int32_t>(lPeers.size()) >= qtnSceneMaxItems) break;
      // The own rider is skipped before the range test, so it never takes one of the ten places.
      if (lPeer.ClientId == aInput.OwnId) continue;
      if (Ahead(lPeer.Distance - aInput.RideDistance)) lPeers.push_back(&lPeer);
    }
  }
  // Pacers are drawn only when no rider is in range; otherwise only riders are drawn, with indices
  // again from 0.
  if (lPeers.empty()) {
    for (std::size_t i = 0; i < lPacers.size(); ++i) {
      const auto lIndex = static_cast<std::int32_t>(i);
      lMarkers.push_back(TqtnSceneMarker{lIndex, LateralX(lIndex), lPacers[i]->Position - aInput.RideDistance,
                                         false, lPacers[i]->Name});
    }
  }
  for (std::size_t i = 0; i < lPeers.size(); ++i) {
    const auto lIndex = static_cast<std::int32_t>(i);
    // A rider without a nickname is labelled with its client id.
    const std::string lLabel = lPeers[i]->Nickname.empty() ? std::to_string(lPeers[i]->ClientId) : lPeers[i]->Nickname;
    lMarkers.push_back(
        TqtnSceneMarker{lIndex, LateralX(lIndex), lPeers[i]->Distance - aInput.RideDistance, true, lLabel});
  }
  return lMarkers;
}

bool qtnSceneProject(float aX, float aY, float aZ, std::int32_t aWidth, std::int32_t aHeight, float& aPixelX,
                     float& aPixelY) {
  const glm::vec4 lClip = ViewProjection() * glm::vec4(aX, aY, aZ, 1.0f);
  // A point with w <= 0 lies at or behind the eye, where the perspective divide would mirror it or
  // divide by zero.
  if (lClip.w <= 0.0f) return false;
  aPixelX = (lClip.x / lClip.w * 0.5f + 0.5f) * static_cast<float>(aWidth);
  // Y is flipped because normalised +1 is the window's top; normalised x 0 lands at aWidth / 2.
  aPixelY = (0.5f - lClip.y / lClip.w * 0.5f) * static_cast<float>(aHeight);
  return true;
}

TqtnSceneRlv::TqtnSceneRlv(TqtnGraphicsGl& aDevice, TqtnG3dContext& aContext)
    : fDevice(aDevice), fContext(aContext) {}

TqtnSceneRlv::~TqtnSceneRlv() { Release(); }

void TqtnSceneRlv::Release() {
  // GL names are deleted only when the context exists and can be made current; otherwise they are
  // only zeroed.
  const bool lAlive = fDevice.Platform().Created() && fDevice.MakeCurrent();
  auto lDelete = [lAlive](std::uint32_t& aTexture) {
    if (aTexture && lAlive) glDeleteTextures(1, &aTexture);
    aTexture = 0;
  };
  lDelete(fDiscTexture);
  lDelete(fPoleTexture);
  for (TTag& lTag : fTags) {
    lDelete(lTag.Texture);
    // Clearing Drawn makes TagTexture draw each slot anew on its next use.
    lTag.Drawn = false;
  }
}

void TqtnSceneRlv::CreateResources() {
  fPoleWidth = 0.02f;
  fDiscTexture = Picture(fDevice, 512, 512, [](yrn::TyrnCanvasQt& aCanvas) {
    yrn::TyrnCanvasHandle lFill = aCanvas.CreateSolidBrush(yrn::TyrnColorF::Create(0.75f, 0.75f, 0.75f, 0.5f));
    yrn::TyrnCanvasHandle lRim = aCanvas.CreateSolidBrush(yrn::TyrnColorF::Create(1.0f, 1.0f, 1.0f, 0.5f));
    aCanvas.FillEllipse(yrn::TyrnRectF::Create(0, 0, 512, 512), lFill);
    aCanvas.DrawEllipse(yrn::TyrnRectF::Create(25.6f, 25.6f, 486.4f, 486.4f), lRim, 51.2f);
    aCanvas.ReleaseResource(lFill);
    aCanvas.ReleaseResource(lRim);
  });
  fPoleTexture = Picture(fDevice, 16, 16, [](yrn::TyrnCanvasQt& aCanvas) {
    yrn::TyrnCanvasHandle lFill = aCanvas.CreateSolidBrush(yrn::TyrnColorF::Create(0.75f, 0.75f, 0.75f, 0.85f));
    aCanvas.FillRect(yrn::TyrnRectF::Create(0, 0, 16, 16), lFill);
    aCanvas.ReleaseResource(lFill);
  });
  // Tag metrics from a font of size 48.
  yrn::TyrnCanvasQt lMeasure(1, 1);
  yrn::TyrnCanvasHandle lFont = lMeasure.CreateFont(cTagFontSize);
  const yrn::TyrnRectF lW = lMeasure.MeasureText(lFont, "W");
  const yrn::TyrnRectF lWj = lMeasure.MeasureText(lFont, "Wj");
  lMeasure.ReleaseResource(lFont);
  // A tag is 20 widths of "W" plus 2 px each; "Wj" is measured for the height so that the line
  // covers both ascender and descender.
  fCharWidth = static_cast<std::int32_t>(std::lround(lW.Right - lW.Left + 2.0f));
  fLineHeight = static_cast<std::int32_t>(std::lround(lWj.Bottom - lWj.Top + 2.0f));
  fTagWidth = 20 * fCharWidth;
}

std::uint32_t TqtnSceneRlv::TagTexture(std::int32_t aSlot, const std::string& aLabel) {
  TTag& lTag = fTags[static_cast<std::size_t>(aSlot)];
  // Cache hit: the slot already shows this label.
  if (lTag.Drawn && lTag.Label == aLabel) return lTag.Texture;
  // Before CreateResources the metrics are 0, and no tag can be drawn.
  if (fTagWidth < 1 || fLineHeight < 1) return 0;
  yrn::TyrnCanvasQt lCanvas(fTagWidth, fLineHeight);
  lCanvas.BeginDraw();
  yrn::TyrnCanvasHandle lClear = lCanvas.CreateSolidBrush(yrn::TyrnColorF::Create(0, 0, 0, 0));
  yrn::TyrnCanvasHandle lText = lCanvas.CreateSolidBrush(yrn::TyrnColorF::Create(1, 1, 1, 1));
  yrn::TyrnCanvasHandle lFont = lCanvas.CreateFont(cTagFontSize);
  lCanvas.FillRect(yrn::TyrnRectF::Create(0, 0, static_cast<float>(fTagWidth), static_cast<float>(fLineHeight)),
                   lClear);
  lCanvas.DrawTextCentered(static_cast<float>(fTagWidth) * 0.5f, static_cast<float>(fLineHeight) * 0.5f, lFont,
                           lText, aLabel);
  lCanvas.EndDraw();
  lCanvas.ReleaseResource(lFont);
  lCanvas.ReleaseResource(lText);
  lCanvas.ReleaseResource(lClear);
  fDevice.UploadImage(lTag.Texture, lCanvas);
  lTag.Label = aLabel;
  // Drawn is set only when the upload gave a texture, so a failed upload is tried again on the
  // next frame.
  lTag.Drawn = lTag.Texture != 0;
  return lTag.Texture;
}

std::vector<TqtnSceneMarker> TqtnSceneRlv::Markers() const {
  // When the device has a scene-input function, it replaces the read of the engine's ride.
  if (fDevice.SceneInput()) return qtnSceneMarkers(fDevice.SceneInput()(fContext));
  const TqtnG3dManager& lManager = fContext.Manager();
  return qtnSceneMarkers(
      qtnSceneInputOf(lManager.Ride(), lManager.fAvatarMode.load(std::memory_order_relaxed), qtnRiderId()));
}

void TqtnSceneRlv::DrawMesh(std::uint32_t aTexture, const float* aWorld) {
  if (!aTexture) return;
  const TqtnGlPrograms& lPrograms = fDevice.Programs();
  const glm::mat4 lMvp = ViewProjection() * glm::make_mat4(aWorld);
  lPrograms.Use(TqtnGlProgramKind::Mesh);
  glUniformMatrix4fv(lPrograms.Uniform(TqtnGlProgramKind::Mesh, "uMvp"), 1, GL_FALSE, glm::value_ptr(lMvp));
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, aTexture);
  glDrawArrays(GL_TRIANGLES, 0, 6);
}

void TqtnSceneRlv::Draw(const std::vector<TqtnSceneMarker>& aMarkers) {
  // Recorded before the early return, so LastDrawn matches the request even when nothing is drawn.
  fLastDrawn = aMarkers;
  if (aMarkers.empty() || !fDevice.Programs().Built()) return;
  glEnable(GL_BLEND);
  // Blending for premultiplied pictures: the source is added as it is, and the destination is
  // scaled by one minus the source alpha.
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  std::int32_t lTagSlot = 0;
  for (const TqtnSceneMarker& lMarker : aMarkers) {
    // Disc: the quad laid flat on the road, 4 m across.
    glm::mat4 lWorld = glm::translate(glm::mat4(1.0f), glm::vec3(lMarker.X, 0.0f, lMarker.Z));
    // The quarter turn about x lays the upright quad flat on the road.
    lWorld = glm::rotate(lWorld, cQuarterTurn, glm::vec3(1, 0, 0));
    lWorld = glm::scale(lWorld, glm::vec3(2, 2, 1));
    DrawMesh(fDiscTexture, glm::value_ptr(lWorld));
    if (!lMarker.WithTag) continue;
    // Pole from the road up to the tag.
    lWorld = glm::translate(glm::mat4(1.0f), glm::vec3(lMarker.X, 2.0f, lMarker.Z));
    // The quad is scaled to 0.08 m wide (4 × 0.02) and 2 up and down from y = 2, so the pole
    // reaches from the road to 4 m.
    lWorld = glm::scale(lWorld, glm::vec3(4.0f * fPoleWidth, 2, 1));
    DrawMesh(fPoleTexture, glm::value_ptr(lWorld));
    // Tag: y mirrored so that the picture's top row is up.
    const std::uint32_t lTag = TagTexture(lTagSlot++, lMarker.Label);
    lWorld = glm::translate(glm::mat4(1.0f), glm::vec3(lMarker.X, 5.0f, lMarker.Z));
    // 8 wide and 1 either side of y = 5, so the tag spans 4 to 6 m, starting at the pole's top.
    lWorld = glm::scale(lWorld, glm::vec3(8, -1, 1));
    DrawMesh(lTag, glm::value_ptr(lWorld));
  }
  glDisable(GL_BLEND);
}

}  // namespace qtn

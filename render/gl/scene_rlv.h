// TqtnSceneRlv: markers for the riders just ahead, drawn over the video of
// one window: up to ten other riders of a race (a disc on the road, a pole
// and a tag with the rider's nickname), or, when none of them is near, up to
// ten pacers (discs only). Items 1 to 99 m ahead are shown; marker i lies
// at x = i for odd i and -i for even i (the first at 0), z metres ahead.
//
// The camera is fixed: eye (0, 4, 0) looking at (0, 1000, 10000), up +y,
// left-handed as the original framework (+x to the right), horizontal field
// of view 0.5 rad at aspect 16:9, stretched over the window. The near plane
// is 0.1 m (no depth buffer is used, so only the clipping of the nearest
// metres depends on it). With this camera the road, and a disc on it,
// enters the picture only from about 90 m ahead; tags show from a few
// metres.
//
// Pictures are drawn once with the QImage canvas and uploaded as textures;
// every tag shown has its own texture, redrawn only when the label of its
// slot changes. Labels are plain text. Render thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ridedata/race/peer_state.h"

namespace qtn {

class TqtnGraphicsGl;
class TqtnG3dContext;
class TqtnRlvRide;

// What the scene reads of the engine each frame.
struct TqtnScenePacer {
  bool Active = false;
  float Position = 0;  // metres along the route
  std::string Name;
};

struct TqtnSceneInput {
  bool HasRide = false;
  std::int32_t MarkerMode = 0;   // 0 hides the scene
  float RideDistance = 0;        // metres
  bool PeersAllowed = false;     // a single-video or catalogue ride
  std::int32_t OwnId = 0;        // the rider id, never drawn
  std::vector<TqtnScenePacer> Pacers;
  std::vector<TqtnNetPeerStateRec> Peers;
};

// One marker to draw.
struct TqtnSceneMarker {
  std::int32_t Index = 0;
  float X = 0;
  float Z = 0;          // metres ahead
  bool WithTag = false; // riders have tags, pacers not
  std::string Label;

  friend bool operator==(const TqtnSceneMarker&, const TqtnSceneMarker&) = default;
};

// The input from the engine's ride (null: no ride).
TqtnSceneInput qtnSceneInputOf(const TqtnRlvRide* aRide, std::int32_t aMarkerMode, std::int32_t aOwnId);
// The markers to draw, in drawing order: the pacers nearest first when no
// rider was taken, then the riders in list order.
std::vector<TqtnSceneMarker> qtnSceneMarkers(const TqtnSceneInput& aInput);
// Where a world point appears in a window of this size: pixels from the
// top-left corner; false when it lies behind the camera.
bool qtnSceneProject(float aX, float aY, float aZ, std::int32_t aWidth, std::int32_t aHeight, float& aPixelX,
                     float& aPixelY);

inline constexpr std::int32_t qtnSceneMaxItems = 10;
inline constexpr float qtnSceneMinAhead = 1.0f;
inline constexpr float qtnSceneMaxAhead = 99.0f;

class TqtnSceneRlv {
 public:
  TqtnSceneRlv(TqtnGraphicsGl& aDevice, TqtnG3dContext& aContext);
  ~TqtnSceneRlv();
  TqtnSceneRlv(const TqtnSceneRlv&) = delete;
  TqtnSceneRlv& operator=(const TqtnSceneRlv&) = delete;

  // Draws the pictures (GL current).
  void CreateResources();
  // The markers of this frame, from the engine's ride, marker mode and
  // rider id.
  std::vector<TqtnSceneMarker> Markers() const;
  // Draws these markers into the window's framebuffer (bound by the caller).
  void Draw(const std::vector<TqtnSceneMarker>& aMarkers);
  const std::vector<TqtnSceneMarker>& LastDrawn() const { return fLastDrawn; }
  std::int32_t TagWidth() const { return fTagWidth; }
  std::int32_t LineHeight() const { return fLineHeight; }

 private:
  struct TTag {
    std::string Label;
    std::uint32_t Texture = 0;
    bool Drawn = false;
  };
  void DrawMesh(std::uint32_t aTexture, const float* aWorld);
  std::uint32_t TagTexture(std::int32_t aSlot, const std::string& aLabel);
  void Release();

  TqtnGraphicsGl& fDevice;
  TqtnG3dContext& fContext;
  float fPoleWidth = 0.02f;
  std::uint32_t fDiscTexture = 0;
  std::uint32_t fPoleTexture = 0;
  std::int32_t fCharWidth = 0;
  std::int32_t fLineHeight = 0;
  std::int32_t fTagWidth = 0;
  std::array<TTag, qtnSceneMaxItems> fTags;
  std::vector<TqtnSceneMarker> fLastDrawn;
};

}  // namespace qtn

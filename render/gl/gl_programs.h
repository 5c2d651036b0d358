// The GLSL programs of the GL device: the video conversions (YUV, colour
// fix), the pictures' copy and the rider scene's textured mesh, built at
// device set-up, and the textured-quad draw they share.
//
// Quads are drawn without vertex buffers: the vertex shader makes the four
// corners of a rectangle (in normalised device coordinates) from
// gl_VertexID, drawn as a triangle fan (which Mesa's llvmpipe recognises
// as a rectangle and fills without triangle set-up); the mesh program
// makes the six vertices of the scene's quad mesh. Texture row 0 is at
// v = 0 everywhere: pictures are uploaded top row first and drawn with
// v = 0 at the top edge of the rectangle.
//
// Pictures are drawn by a bare texture fetch ("picture"), the form
// llvmpipe copies or blends row by row on its linear path: premultiplied
// layers blended, and opaque ones (the video target, a BGRX frame) copied,
// their alpha one in the texture (a BGRX frame's X byte is swizzled to
// one). No program writes vec4(texture(..).rgb, 1.0): llvmpipe (Mesa 22)
// takes that for an opaque copy and, sampled 1:1 with nearest from a BGRA
// texture into a BGRA colour buffer (a window of an X server's 24-bit
// visual, the video target), swaps red and blue.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qtn {

// Yuv converts without the colour fix (an identity fix), YuvFix with it: a
// power per channel, and even a branch around it, costs a software
// renderer a third of the pass.
enum class TqtnGlProgramKind { Yuv, YuvFix, ColourFix, Picture, Mesh };
inline constexpr int qtnGlProgramCount = 5;

// The name of a program ("yuv", "yuv_fix", "colour_fix", "picture",
// "mesh").
const char* qtnGlProgramName(TqtnGlProgramKind aKind);

// The YUV to RGB matrix for a frame height: BT.709 limited range from 720
// rows, BT.601 limited range below. Row-major 3 x 3, applied to
// (Y - 16/255, U - 128/255, V - 128/255) with the samples in 0..1.
struct TqtnYuvMatrix {
  float M[9];
};
TqtnYuvMatrix qtnYuvMatrixForHeight(std::int32_t aHeight);

// Whether a colour fix (floor, scale, power) changes nothing (the Yuv
// program then converts without it).
bool qtnColourFixIsIdentity(float aFloor, float aScale, float aPower);

// A picture drawn turned as a video's display matrix asks (mirrored left
// to right when aMirrored, then turned aRotation degrees clockwise: 0, 90,
// 180, 270): the texture rectangle for DrawQuad and whether the texture's
// axes swap. A quarter turn swaps the picture's width and height.
struct TqtnGlTurn {
  float Tex[4];
  bool SwapAxes;
};
TqtnGlTurn qtnGlTurn(std::int32_t aRotation, bool aMirrored);

class TqtnGlPrograms {
 public:
  TqtnGlPrograms() = default;
  ~TqtnGlPrograms() { Release(); }
  TqtnGlPrograms(const TqtnGlPrograms&) = delete;
  TqtnGlPrograms& operator=(const TqtnGlPrograms&) = delete;

  // Builds every program (GL current). aOverrides replaces a program's
  // fragment source by name. False on the first compile or link failure,
  // with the program's name and the compiler's log in aError.
  bool Build(const std::map<std::string, std::string>& aOverrides, std::string& aError);
  // Deletes the programs (GL current; with aGlAlive false only forgets
  // them, the context having gone).
  void Release(bool aGlAlive = true);
  bool Built() const { return fBuilt; }
  std::int32_t Count() const;
  std::uint32_t Program(TqtnGlProgramKind aKind) const { return fPrograms[static_cast<int>(aKind)]; }

  // Binds the program and the vertex array; the caller sets the rest.
  void Use(TqtnGlProgramKind aKind) const;
  // Uniform location in a program.
  std::int32_t Uniform(TqtnGlProgramKind aKind, const char* aName) const;
  // Draws the rectangle aNdc (left, top, right, bottom) with the texture
  // rectangle aTex (u at left, v at top, u at right, v at bottom); with
  // aSwapAxes u runs from top to bottom and v from left to right instead.
  void DrawQuad(TqtnGlProgramKind aKind, const float aNdc[4], const float aTex[4], bool aSwapAxes = false) const;

 private:
  std::uint32_t fPrograms[qtnGlProgramCount] = {};
  std::uint32_t fVertexArray = 0;
  bool fBuilt = false;
};

}  // namespace qtn

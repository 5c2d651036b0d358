/*
 * Builds and drives the GL device's five shader programs and computes the uniform data they take.
 * Vertex shaders make their geometry from gl_VertexID without buffers, and the conversion
 * fragments are joined from a version line, a real or identity colourFix and a main. Build
 * compiles and links each program, lets a named override replace its fragment, sets the sampler
 * units and makes one empty vertex array. Use, Uniform and DrawQuad need a successful Build and a
 * current context. qtnYuvMatrixForHeight and qtnGlTurn give the matrix and the texture rectangle
 * the conversion draws use.
 */
#include "render/gl/gl_programs.h"

#include <string>
#include <utility>
#include <vector>

#include "render/gl/gl_api.h"

namespace qtn {

namespace {

// uSwap 1: the texture's u runs down the rectangle and v across (a quarter turn).
const char* const cQuadVertex = R"(#version 330 core
uniform vec4 uRect;
uniform vec4 uTex;
uniform float uSwap;
out vec2 vTex;
void main() {
  // Fan order: top left, top right, bottom right, bottom left.
  vec2 c = vec2(float(gl_VertexID == 1 || gl_VertexID == 2), float(gl_VertexID >> 1));
  gl_Position = vec4(mix(uRect.x, uRect.z, c.x), mix(uRect.y, uRect.w, c.y), 0.0, 1.0);
  vTex = mix(uTex.xy, uTex.zw, mix(c, c.yx, uSwap));
}
)";

// Two triangles cover -1..1 with texture v = 0 at y = -1, and uMvp places them in the scene.
const char* const cMeshVertex = R"(#version 330 core
uniform mat4 uMvp;
out vec2 vTex;
const vec2 cPos[6] = vec2[6](vec2(-1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0),
                             vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(1.0, -1.0));
const vec2 cTex[6] = vec2[6](vec2(0.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0),
                             vec2(0.0, 0.0), vec2(1.0, 1.0), vec2(1.0, 0.0));
void main() {
  gl_Position = uMvp * vec4(cPos[gl_VertexID], 0.0, 1.0);
  vTex = cTex[gl_VertexID];
}
)";

// The conversions' fragments: the version line, a colourFix function and
// a main that calls it.
const char* const cFragmentVersion = "#version 330 core\n";

// vlv = (FLOOR, SCALE, POWER); identity at (0, 1, 1).
const char* const cColourFix = R"(uniform vec3 vlv;
vec3 colourFix(vec3 rgb) { return pow(clamp((rgb - vec3(vlv.x)) * vlv.y, 0.0, 1.0), vec3(vlv.z)); }
)";

// The identity fix: the compiler inlines it away.
const char* const cNoColourFix = "vec3 colourFix(vec3 rgb) { return rgb; }\n";

// The offsets are taken off first, so limited-range black (Y 16/255, U and V 128/255) becomes (0,
// 0, 0). The clamp keeps colourFix's pow from seeing values below zero or above one.
const char* const cYuvMain = R"(uniform sampler2D uY;
uniform sampler2D uUV;
uniform mat3 uMatrix;
in vec2 vTex;
out vec4 oColour;
void main() {
  vec3 yuv = vec3(texture(uY, vTex).r, texture(uUV, vTex).rg) - vec3(16.0, 128.0, 128.0) / 255.0;
  oColour = vec4(colourFix(clamp(uMatrix * yuv, 0.0, 1.0)), 1.0);
}
)";

// Applies colourFix to an RGB texture, with alpha forced to one.
const char* const cColourFixMain = R"(uniform sampler2D uSource;
in vec2 vTex;
out vec4 oColour;
void main() { oColour = vec4(colourFix(texture(uSource, vTex).rgb), 1.0); }
)";

// Pictures: premultiplied layers, and opaque ones whose texture holds (or
// swizzles to) alpha one.
const char* const cPictureFragment = R"(#version 330 core
uniform sampler2D uSource;
in vec2 vTex;
out vec4 oColour;
void main() { oColour = texture(uSource, vTex); }
)";

// Indexed by the TqtnGlProgramKind order, which Build's lFragments and the override keys also
// follow.
const char* const cNames[qtnGlProgramCount] = {"yuv", "yuv_fix", "colour_fix", "picture", "mesh"};

std::string ShaderLog(GLuint aShader) {
  GLint lLength = 0;
  glGetShaderiv(aShader, GL_INFO_LOG_LENGTH, &lLength);
  // At least one zeroed byte, so data() is valid and an empty log comes back as "".
  std::vector<char> lLog(static_cast<std::size_t>(lLength > 0 ? lLength : 1), '\0');
  glGetShaderInfoLog(aShader, static_cast<GLsizei>(lLog.size()), nullptr, lLog.data());
  return lLog.data();
}

std::string ProgramLog(GLuint aProgram) {
  GLint lLength = 0;
  glGetProgramiv(aProgram, GL_INFO_LOG_LENGTH, &lLength);
  std::vector<char> lLog(static_cast<std::size_t>(lLength > 0 ? lLength : 1), '\0');
  glGetProgramInfoLog(aProgram, static_cast<GLsizei>(lLog.size()), nullptr, lLog.data());
  return lLog.data();
}

// Returns 0 with the compiler's log in aLog on failure; on success the caller deletes the shader.
GLuint Compile(GLenum aType, const std::string& aSource, std::string& aLog) {
  GLuint lShader = glCreateShader(aType);
  const char* lText = aSource.c_str();
  glShaderSource(lShader, 1, &lText, nullptr);
  glCompileShader(lShader);
  GLint lOk = GL_FALSE;
  glGetShaderiv(lShader, GL_COMPILE_STATUS, &lOk);
  if (lOk != GL_TRUE) {
    aLog = ShaderLog(lShader);
    glDeleteShader(lShader);
    return 0;
  }
  return lShader;
}

}  // namespace

// No range check: aKind must be one of the five kinds.
const char* qtnGlProgramName(TqtnGlProgramKind aKind) { return cNames[static_cast<int>(aKind)]; }

// At 1080 rows (BT.709: kr 0.2126, kb 0.0722, kg 0.7152) this gives ys 1.1644, rv 1.7927, bu
// 2.1124, gu -0.2132 and gv -0.5329. A 480-row frame takes the BT.601 constants, and exactly 720
// rows is already BT.709.
TqtnYuvMatrix qtnYuvMatrixForHeight(std::int32_t aHeight) {
  // Kr, Kb of the standard; luma scaled by 255/219, chroma by 255/224.
  const bool l709 = aHeight >= 720;
  const double kr = l709 ? 0.2126 : 0.299;
  const double kb = l709 ? 0.0722 : 0.114;
  const double kg = 1.0 - kr - kb;
  const double ys = 255.0 / 219.0;
  const double cs = 255.0 / 224.0;
  const double rv = 2.0 * (1.0 - kr) * cs;
  const double bu = 2.0 * (1.0 - kb) * cs;
  const double gu = -2.0 * (1.0 - kb) * kb / kg * cs;
  const double gv = -2.0 * (1.0 - kr) * kr / kg * cs;
  TqtnYuvMatrix lMatrix{};
  // Rows R, G, B applied to (Y, U, V); the zeros drop V from blue and U from red.
  const double lValues[9] = {ys, 0.0, rv, ys, gu, gv, ys, bu, 0.0};
  for (int i = 0; i < 9; ++i) lMatrix.M[i] = static_cast<float>(lValues[i]);
  return lMatrix;
}

// Exact comparisons: a scale of 1.0001 already counts as a fix.
bool qtnColourFixIsIdentity(float aFloor, float aScale, float aPower) {
  return aFloor == 0.0f && aScale == 1.0f && aPower == 1.0f;
}

TqtnGlTurn qtnGlTurn(std::int32_t aRotation, bool aMirrored) {
  // Which texture point each corner of the turned picture shows: turned
  // clockwise by a quarter, the top-left corner shows the texture's
  // bottom-left (u = 0, v = 1) and the picture's x runs up the texture.
  TqtnGlTurn lTurn{{0.0f, 0.0f, 1.0f, 1.0f}, false};
  // Any other angle, such as -90 or 450, falls to default and draws unturned.
  switch (aRotation) {
    case 90:
      lTurn = {{0.0f, 1.0f, 1.0f, 0.0f}, true};
      break;
    case 180:
      lTurn = {{1.0f, 1.0f, 0.0f, 0.0f}, false};
      break;
    case 270:
      lTurn = {{1.0f, 0.0f, 0.0f, 1.0f}, true};
      break;
    default:
      break;
  }
  // Swapping the left and right u mirrors the picture before the turn; unturned, {0, 0, 1, 1}
  // becomes {1, 0, 0, 1}, so u runs from one to zero left to right.
  if (aMirrored) std::swap(lTurn.Tex[0], lTurn.Tex[2]);
  return lTurn;
}

bool TqtnGlPrograms::Build(const std::map<std::string, std::string>& aOverrides, std::string& aError) {
  // A rebuild first frees the old programs; every failure below also releases what was built,
  // leaving Count 0 and Built false.
  Release();
  // The picture program shares the mesh's fragment (a bare fetch) with the
  // quad's vertex shader.
  const std::string lVersion = cFragmentVersion;
  const std::string lFragments[qtnGlProgramCount] = {lVersion + cNoColourFix + cYuvMain,       // yuv
                                                     lVersion + cColourFix + cYuvMain,         // yuv_fix
                                                     lVersion + cColourFix + cColourFixMain,   // colour_fix
                                                     cPictureFragment, cPictureFragment};
  const int lMesh = static_cast<int>(TqtnGlProgramKind::Mesh);
  for (int i = 0; i < qtnGlProgramCount; ++i) {
    const std::string lName = cNames[i];
    const auto lOverride = aOverrides.find(lName);
    // An override is a whole fragment source, version line included; vertex shaders cannot be
    // overridden.
    const std::string lFragmentSource = lOverride != aOverrides.end() ? lOverride->second : lFragments[i];
    std::string lLog;
    const GLuint lVertex = Compile(GL_VERTEX_SHADER, i == lMesh ? cMeshVertex : cQuadVertex, lLog);
    // The fragment is compiled only after the vertex shader compiles, so lLog holds the log of
    // whichever one failed.
    const GLuint lFragment = lVertex ? Compile(GL_FRAGMENT_SHADER, lFragmentSource, lLog) : 0;
    if (!lVertex || !lFragment) {
      if (lVertex) glDeleteShader(lVertex);
      aError = "program \"" + lName + "\" does not compile: " + lLog;
      Release();
      return false;
    }
    const GLuint lProgram = glCreateProgram();
    glAttachShader(lProgram, lVertex);
    glAttachShader(lProgram, lFragment);
    glLinkProgram(lProgram);
    // Attached shaders are only flagged for deletion; they go with the program.
    glDeleteShader(lVertex);
    glDeleteShader(lFragment);
    GLint lLinked = GL_FALSE;
    glGetProgramiv(lProgram, GL_LINK_STATUS, &lLinked);
    if (lLinked != GL_TRUE) {
      aError = "program \"" + lName + "\" does not link: " + ProgramLog(lProgram);
      glDeleteProgram(lProgram);
      Release();
      return false;
    }
    fPrograms[i] = lProgram;
  }
  // One vertex array without attributes, bound by Use, since the core profile draws only with a
  // vertex array bound.
  glGenVertexArrays(1, &fVertexArray);
  // Fixed texture units: 0 the main texture (Y), 1 the chroma pairs (U, V).
  for (const GLuint lProgram : fPrograms) {
    // glUniform sets the current program. A sampler name a program lacks gets location -1, which
    // glUniform1i ignores, so the same three calls fit every program.
    glUseProgram(lProgram);
    glUniform1i(glGetUniformLocation(lProgram, "uY"), 0);
    glUniform1i(glGetUniformLocation(lProgram, "uUV"), 1);
    glUniform1i(glGetUniformLocation(lProgram, "uSource"), 0);
  }
  glUseProgram(0);
  fBuilt = true;
  return true;
}

// With aGlAlive false the handles are only zeroed; zero handles are skipped, so repeated calls
// delete nothing twice.
void TqtnGlPrograms::Release(bool aGlAlive) {
  for (auto& lProgram : fPrograms) {
    if (lProgram && aGlAlive) glDeleteProgram(lProgram);
    lProgram = 0;
  }
  if (fVertexArray && aGlAlive) glDeleteVertexArrays(1, &fVertexArray);
  fVertexArray = 0;
  fBuilt = false;
}

// Five after a successful Build, zero after Release or a failed one.
std::int32_t TqtnGlPrograms::Count() const {
  std::int32_t lCount = 0;
  for (const auto lProgram : fPrograms)
    if (lProgram) ++lCount;
  return lCount;
}

void TqtnGlPrograms::Use(TqtnGlProgramKind aKind) const {
  glUseProgram(Program(aKind));
  glBindVertexArray(fVertexArray);
}

// -1 when the program has no such active uniform.
std::int32_t TqtnGlPrograms::Uniform(TqtnGlProgramKind aKind, const char* aName) const {
  return glGetUniformLocation(Program(aKind), aName);
}

// For the whole window pass aNdc {-1, 1, 1, -1} and aTex {0, 0, 1, 1}; the vertex shader turns
// vertices 0 to 3 into the top-left, top-right, bottom-right and bottom-left corners.
void TqtnGlPrograms::DrawQuad(TqtnGlProgramKind aKind, const float aNdc[4], const float aTex[4], bool aSwapAxes) const {
  Use(aKind);
  glUniform4f(Uniform(aKind, "uRect"), aNdc[0], aNdc[1], aNdc[2], aNdc[3]);
  glUniform4f(Uniform(aKind, "uTex"), aTex[0], aTex[1], aTex[2], aTex[3]);
  glUniform1f(Uniform(aKind, "uSwap"), aSwapAxes ? 1.0f : 0.0f);
  // Four fan vertices and no buffer: each corner comes from gl_VertexID.
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

}  // namespace qtn

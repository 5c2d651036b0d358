// What the GL device sends into textures, seen from the test program: the
// test program stands in for glTexSubImage2D (and passes every call on to
// the real one), so that a test can count the rows of the pictures the
// device uploads.
#pragma once

#include <cstdint>
#include <vector>

namespace qtn::test {

// One upload of BGRA rows [First, Last) of a texture, Width pixels wide.
struct TTextureRows {
  std::int32_t Width = 0;
  std::int32_t First = 0;
  std::int32_t Last = 0;
  bool operator==(const TTextureRows&) const = default;
};

// Records BGRA uploads from its making to its end (one at a time).
class TTextureUploadLog {
 public:
  TTextureUploadLog();
  ~TTextureUploadLog();
  TTextureUploadLog(const TTextureUploadLog&) = delete;
  TTextureUploadLog& operator=(const TTextureUploadLog&) = delete;

  std::vector<TTextureRows> Uploads() const;
  // The rows uploaded, all uploads of aWidth wide together.
  std::int32_t RowsOfWidth(std::int32_t aWidth) const;
  void Clear();
};

}  // namespace qtn::test

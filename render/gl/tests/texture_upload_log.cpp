/*
 * Records BGRA texture uploads while a single log object lives. The constructor allocates the
 * shared vector under gLock and the destructor frees it. The program's glTexSubImage2D appends to
 * the vector while it exists, then always forwards the call to the GL library. Uploads copies the
 * record under the lock.
 */
#include "render/gl/tests/texture_upload_log.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "render/gl/gl_api.h"

namespace qtn::test {
namespace {

std::mutex gLock;
std::vector<TTextureRows>* gUploads = nullptr;  // while a log records

}  // namespace

TTextureUploadLog::TTextureUploadLog() {
  std::lock_guard lGuard(gLock);
  // A second log while one lives aborts the program.
  if (gUploads != nullptr) {
    std::fprintf(stderr, "TTextureUploadLog: one log at a time\n");
    std::abort();
  }
  gUploads = new std::vector<TTextureRows>();
}

TTextureUploadLog::~TTextureUploadLog() {
  std::lock_guard lGuard(gLock);
  delete gUploads;
  gUploads = nullptr;
}

std::vector<TTextureRows> TTextureUploadLog::Uploads() const {
  std::lock_guard lGuard(gLock);
  return *gUploads;
}

std::int32_t TTextureUploadLog::RowsOfWidth(std::int32_t aWidth) const {
  std::int32_t lRows = 0;
  for (const TTextureRows& lUpload : Uploads())
    if (lUpload.Width == aWidth) lRows += lUpload.Last - lUpload.First;
  return lRows;
}

void TTextureUploadLog::Clear() {
  std::lock_guard lGuard(gLock);
  gUploads->clear();
}

}  // namespace qtn::test

// The test program's glTexSubImage2D: the device's calls (linked into this
// program) come here first and go on to the GL library's.
extern "C" void glTexSubImage2D(GLenum aTarget, GLint aLevel, GLint aX, GLint aY, GLsizei aWidth, GLsizei aHeight,
                                GLenum aFormat, GLenum aType, const void* aPixels) {
  using TReal = void (*)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);
  // Looked up once. RTLD_NEXT skips this definition so the call reaches the GL library's own.
  static const auto sReal = reinterpret_cast<TReal>(::dlsym(RTLD_NEXT, "glTexSubImage2D"));
  if (sReal == nullptr) {
    std::fprintf(stderr, "glTexSubImage2D: the GL library's is not found\n");
    std::abort();
  }
  if (aFormat == GL_BGRA) {
    std::lock_guard lGuard(qtn::test::gLock);
    // Rows [aY, aY + aHeight): an upload at y 7 of height 6 records rows 7 to 13.
    if (qtn::test::gUploads != nullptr) qtn::test::gUploads->push_back({aWidth, aY, aY + aHeight});
  }
  sReal(aTarget, aLevel, aX, aY, aWidth, aHeight, aFormat, aType, aPixels);
}

/*
 * Writes a zip archive from test entries. Each entry's bytes are added from its buffer under its
 * own name, with the Unix mode placed in the external attributes, and it can be marked as
 * uncompressed. Any libzip failure discards the partly built archive and throws a
 * std::runtime_error that carries libzip's text.
 */
#include "support/io/testing/zip_builder.h"

#include <zip.h>

#include <stdexcept>

namespace yrn::test {

void yrnWriteTestZip(const std::filesystem::path& aPath, const std::vector<TyrnTestZipEntry>& aEntries) {
  int lError = 0;
  // ZIP_TRUNCATE replaces an archive already at aPath instead of adding to it.
  zip_t* lZip = zip_open(aPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &lError);
  if (lZip == nullptr) throw std::runtime_error("yrnWriteTestZip: cannot create " + aPath.string());
  for (const TyrnTestZipEntry& lEntry : aEntries) {
    // libzip reads the buffer when the archive is closed; the entries outlive that.
    zip_source_t* lSource = zip_source_buffer(lZip, lEntry.fData.data(), lEntry.fData.size(), 0);
    const zip_int64_t lIndex =
        lSource ? zip_file_add(lZip, lEntry.fName.c_str(), lSource, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
    if (lIndex < 0) {
      // A source is freed here only on failure. Once it has been added, the archive owns it.
      if (lSource) zip_source_free(lSource);
      const std::string lText = zip_strerror(lZip);
      zip_discard(lZip);
      throw std::runtime_error("yrnWriteTestZip: cannot add " + lEntry.fName + ": " + lText);
    }
    zip_file_set_external_attributes(lZip, static_cast<zip_uint64_t>(lIndex), 0, ZIP_OPSYS_UNIX,
                                     lEntry.fUnixMode << 16);
    if (lEntry.fStored) zip_set_file_compression(lZip, static_cast<zip_uint64_t>(lIndex), ZIP_CM_STORE, 0);
  }
  // If zip_close fails, the archive is still open and must be discarded.
  if (zip_close(lZip) != 0) {
    const std::string lText = zip_strerror(lZip);
    zip_discard(lZip);
    throw std::runtime_error("yrnWriteTestZip: cannot write " + aPath.string() + ": " + lText);
  }
}

}  // namespace yrn::test

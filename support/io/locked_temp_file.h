// Temporary files that a writer holds locked, so that leftovers can be told
// apart from files in use.
//
// A writer creates its temporary file exclusively (owner only) under a name
// of a pattern and holds an exclusive lock (flock) on it from its creation
// until the file is renamed into place or removed. A file of the pattern that
// nobody holds locked is then one that a killed writer left behind, and a
// sweep removes it. Safe file saves and zip unpacking share this.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace yrn {

// Names of temporary files: a prefix, a number of random letters or digits
// and a suffix.
struct TyrnTempName {
  std::string Prefix;
  std::size_t RandomCount = 6;
  std::string Suffix;

  // True when aName is of this pattern (exactly RandomCount letters or
  // digits between prefix and suffix).
  bool Matches(std::string_view aName) const;
};

// Creates a new file of aPattern in the folder aDir (a descriptor), for its
// owner only (0600), opened for reading and writing, and locks it. A name
// that is taken is never touched: another one is drawn. A file that a sweep
// removed between its creation and its lock is made again. Returns the
// descriptor and sets aName to the file's name; -1 with errno set on failure.
int yrnCreateLockedTempFile(int aDir, const TyrnTempName& aPattern, std::string& aName);

// Removes from the folder aDir every regular file of aPattern that nobody
// holds locked (only the file locked here: its name still leads to it).
// Folders and links are left. Errors are ignored: what cannot be removed now
// goes at a later sweep.
void yrnRemoveUnlockedTempFiles(int aDir, const TyrnTempName& aPattern) noexcept;

}  // namespace yrn

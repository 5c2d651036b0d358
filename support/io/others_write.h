// Whether another local user could have written a name: what the program
// keeps its own files in, below a folder it did not make (the tile caches
// below the rider's cache folder), must be a name no other user could have
// written, nor any folder on its way; otherwise it is not used.
//
// Another user could have written a name when it, or a folder on its way,
// - belongs to a user other than this process's (effective) user and root;
// - may be written by others; a sticky folder (such as /tmp) counts only
//   where the next name on the way belongs to another user: others can
//   neither remove nor rename a name of this user's or root's there;
// - may be written by its group, and that group holds another user: one
//   that has it as primary group or is listed in it (the system's user and
//   group databases); where that cannot be told (no such group, a member
//   that names no user, a database error) it counts as holding one. A
//   private group of this user's alone, as umask 002 leaves names on many
//   systems, is this user's.
// Links on the way are followed, at most 40: each link counts by its owner
// and the folder it lies in, and the way goes on through its target. A name
// that does not exist ends the walk: nobody wrote it yet (whoever makes it
// asks again after).
//
// Threads: any thread may ask; the walks through the user database are
// serialised here (the database's own enumeration is process-wide).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace yrn {

// The first name on a way that another user could have written, and why.
struct TyrnOthersWrite {
  std::filesystem::path Name;
  // "it belongs to another user (uid 1001)", "others may write it", ...
  std::string Why;
};

// The first name on the way to aPath (made absolute against the working
// folder) that another user could have written; none when no other user
// could have written aPath nor a folder on its way.
std::optional<TyrnOthersWrite> yrnOthersCouldHaveWritten(const std::filesystem::path& aPath);

// True when aGroup holds a user other than this process's user and root,
// or when that cannot be told.
bool yrnGroupHoldsAnotherUser(gid_t aGroup);

}  // namespace yrn

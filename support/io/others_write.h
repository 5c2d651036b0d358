// Whether another local user could have written a name: what the program
// keeps its own files in, below a folder it did not make (the tile caches
// below the rider's cache folder), must be a name no other user could have
// written, nor any folder on its way; otherwise it is not used.
//
// Another user could have written a name when it, or a folder on its way,
// - belongs to a user other than this process's (effective) user and root;
// - may be written by others; a sticky folder (such as /tmp) counts only
//   where the next name on the way belongs to another user, or is not made
//   yet (another user may make it first): others can neither remove nor
//   rename a name of this user's or root's there;
// - may be written by its group, or by a user or group an ACL entry (as
//   its mask allows) names, and that user is another one or that group
//   holds another user (below); a folder's default ACL counts the same for
//   what is made in it: the folder asked about, and the folder in which a
//   name not made yet would be made. A file system without ACLs has none;
// - may be written by its group, and that group holds another user: one
//   that has it as primary group or is listed in it (the system's user and
//   group databases); where that cannot be told (no such group, a member
//   that names no user, a database error) it counts as holding one. A
//   private group of this user's alone, as umask 002 leaves names on many
//   systems, is this user's.
// Links on the way are followed one at a time as the kernel does, at most
// 40 (more, or a loop, counts): each link counts by its owner (its mode
// means nothing) and the folder it lies in, and the way goes on through its
// target. A name that does not exist ends the walk: nobody wrote it yet
// (whoever makes it asks again after).
//
// scripts/lib/others.sh holds the same rule for the scripts; one table of
// cases tests both (tests/end_to_end/others_rule_test.cpp).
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
// could have written aPath nor a folder on its way. aMakesWhatIsMissing:
// the caller makes the names not made yet itself, so that making one fails
// where it exists (or takes what is there only to judge it), and asks
// again after; a sticky folder followed by a name not made yet then passes.
std::optional<TyrnOthersWrite> yrnOthersCouldHaveWritten(const std::filesystem::path& aPath,
                                                         bool aMakesWhatIsMissing = false);

// As yrnOthersCouldHaveWritten for the way to aFolder, then everything in
// it: each link in it judged by the way to where it leads and, where that
// is a folder, by everything in that folder (named by its real path), as
// the tree is; each folder it holds also by its default ACL; a folder in it
// that this user cannot list counts. Each real folder is walked once; a
// link that leads to a folder holding it or the tree (a loop) counts, and
// so does a folder reached through more than 40 links.
std::optional<TyrnOthersWrite> yrnOthersCouldHaveWrittenIn(const std::filesystem::path& aFolder);

// True when aGroup holds a user other than this process's user and root,
// or when that cannot be told.
bool yrnGroupHoldsAnotherUser(gid_t aGroup);

}  // namespace yrn

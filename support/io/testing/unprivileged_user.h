// Tests of what a normal user cannot do (write into a read-only folder)
// run as root too: the part that must be refused runs as a user without
// privileges.
//
//   yrnAsUnprivilegedUser(fDir, [&] {
//     ::chmod(fDir.c_str(), 0500);
//     EXPECT_THROW(yrnSafeReplaceFile(fDir / "zelvo.data", ...), EyrnIo);
//   });
#pragma once

#include <filesystem>
#include <functional>

namespace yrn::test {

// Runs aBody as a user without privileges. Not root: here, as it is. Root:
// aFolder and everything in it are handed to the user "nobody" (65534 where
// there is none), and aBody runs in a forked child that drops to that user,
// its group and no other groups first (and checks that root cannot be
// regained); the child's test failures come back as this test's, with
// their file and line, and a child that crashes or ends otherwise fails
// the test. aFolder is handed back to root afterwards. The child is a copy
// of this process: aBody's changes to memory stay in the child, only its
// changes to files are seen here.
void yrnAsUnprivilegedUser(const std::filesystem::path& aFolder, const std::function<void()>& aBody);

}  // namespace yrn::test

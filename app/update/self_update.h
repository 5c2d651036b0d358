// Putting a new build of the running program in its place.
//
// The new program is the package's entry named as the running program's
// file; it is written beside it as "<program>.new", synced and given the
// running program's mode. Then an older "<program>.old" is deleted, the
// running program is hard-linked as "<program>.old" and "<program>.new" is
// renamed over the program's path (renaming over a running program is
// allowed), so the path always holds a whole program. The new program is
// started directly (no shell) with the one argument "after_update". When it
// cannot be started, "<program>.old" is renamed back over the path and the
// error is raised: the old program keeps running and the path runs it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>

namespace qtn {

// Called after each step ("written", "old removed", "linked", "renamed",
// "started"); may raise to stand for a failure there (tests).
using TqtnUpdateStepHook = std::function<void(std::string_view aStep)>;

// Replaces aProgram with the entry of the checked package aPackage named as
// aProgram's file and starts it; returns the new program's pid. Raises
// EqtnUpdateInstall (update_install.h) with the reason; whatever failed,
// aProgram's path holds the old or the new program, and the new one only
// when it was started.
pid_t qtnReplaceRunningProgram(const std::filesystem::path& aPackage, const std::filesystem::path& aProgram,
                               const TqtnUpdateStepHook& aAfterStep = {});

}  // namespace qtn

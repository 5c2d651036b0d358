// What a test needs from the machine it runs on, and what happens when it
// is missing: on a developer's machine the test skips, saying what it
// lacks; under CI=true (the README's test command and .ci/run set up
// everything a test needs) it fails instead, so that a missing display can
// never turn a run green.
//
//   void SetUp() override { ZELVO_NEED(qtn::test::qtnNoXDisplayReason()); ... }
//
// The window tests draw on the X display that scripts/test.sh starts
// (scripts/xvfb.sh) when none is set.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace qtn::test {

// Why this process cannot draw in real windows on an X display as in a
// desktop session, or empty when it can: DISPLAY must name one, Qt must run
// on it (xcb) and a D-Bus session bus must be there
// (DBUS_SESSION_BUS_ADDRESS).
std::string qtnNoXDisplayReason();

// True when a test that lacks what it needs fails rather than skips: CI
// is "true" (or "1").
bool qtnMissingNeedFails();

}  // namespace qtn::test

// Ends the test (in a test body or SetUp) when aReason, a text saying what
// is missing, is not empty: a skip, or under CI=true a failure.
#define ZELVO_NEED(aReason)                                                                 \
  do {                                                                                      \
    if (const std::string zelvoMissing_ = (aReason); !zelvoMissing_.empty()) {              \
      if (::qtn::test::qtnMissingNeedFails()) GTEST_FAIL() << zelvoMissing_ << " (CI=true)"; \
      GTEST_SKIP() << zelvoMissing_;                                                        \
    }                                                                                       \
  } while (false)

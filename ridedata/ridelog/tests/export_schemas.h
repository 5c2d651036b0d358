// The public schemas of the files the program exports, kept in the
// checkout with the ride log's test data (ridedata/ridelog/tests/data):
// TCX v2 (Garmin's TrainingCenterDatabasev2.xsd) and GPX 1.1 (TopoGrafix's
// gpx.xsd, as gpx-1.1.xsd); and the check of an exported file against one
// of them by xmllint, without the network. Test support of the tests that
// export (ride log, rides, the application core, the workout ride).
//
//   QTN_NEED_SCHEMA_CHECK();  // at the test's start
//   ...
//   EXPECT_TRUE(qtnValidatesAgainst(qtnGpxSchema(), lFile));
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace qtn::test {

// The schemas' paths in the checkout (found from the source folder this
// was built from, not from the environment).
std::filesystem::path qtnTcxSchema();
std::filesystem::path qtnGpxSchema();

// Why no file can be checked here: xmllint (package libxml2-utils, in
// scripts/packages.txt) does not run. Empty when it does.
std::string qtnNoSchemaCheckReason();

// True when a test that cannot check its files fails rather than skips: CI
// is "true" (or "1"), as for every need of a test.
bool qtnNoSchemaCheckFails();

// aFile against aSchema: a failure with xmllint's words when it does not
// validate, and when aSchema is missing (it is part of the checkout).
::testing::AssertionResult qtnValidatesAgainst(const std::filesystem::path& aSchema,
                                               const std::filesystem::path& aFile);

}  // namespace qtn::test

// Ends the test (in a test body or SetUp) when no file can be checked
// here: a skip, or under CI=true a failure.
#define QTN_NEED_SCHEMA_CHECK()                                                              \
  do {                                                                                       \
    if (const std::string qtnMissing_ = ::qtn::test::qtnNoSchemaCheckReason();               \
        !qtnMissing_.empty()) {                                                              \
      if (::qtn::test::qtnNoSchemaCheckFails()) GTEST_FAIL() << qtnMissing_ << " (CI=true)"; \
      GTEST_SKIP() << qtnMissing_;                                                           \
    }                                                                                        \
  } while (false)

/*
 * Finds the TCX and GPX schemas in the source tree's test data, checks whether xmllint can run at
 * all, and validates an exported file by running xmllint through the shell and capturing what it
 * prints. Tests reach qtnNoSchemaCheckReason and qtnNoSchemaCheckFails through
 * QTN_NEED_SCHEMA_CHECK before they call qtnValidatesAgainst.
 */
#include "ridedata/ridelog/tests/export_schemas.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <sys/wait.h>

namespace qtn::test {

namespace fs = std::filesystem;

namespace {

// ZELVO_SOURCE_DIR is fixed when the code is built, so the path does not depend on the working
// directory.
fs::path TestData() { return fs::path(ZELVO_SOURCE_DIR) / "ridedata" / "ridelog" / "tests" / "data"; }

// Single quotes for the shell.
std::string Quoted(const std::string& aText) {
  // Each embedded single quote becomes '\'' (close the quote, an escaped quote, reopen). For
  // example, a'b becomes 'a'\''b'.
  std::string lResult = "'";
  for (const char c : aText) lResult += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return lResult + "'";
}

}  // namespace

fs::path qtnTcxSchema() { return TestData() / "TrainingCenterDatabasev2.xsd"; }

fs::path qtnGpxSchema() { return TestData() / "gpx-1.1.xsd"; }

std::string qtnNoSchemaCheckReason() {
  // Any non-zero status counts as "does not run", whether xmllint is absent or fails.
  if (std::system("xmllint --version >/dev/null 2>&1") != 0)
    return "xmllint does not run here (package libxml2-utils; scripts/test.sh installs it): exported files are not "
           "checked against their schemas";
  return {};
}

bool qtnNoSchemaCheckFails() {
  const char* lCi = std::getenv("CI");
  if (lCi == nullptr) return false;
  const std::string_view lValue(lCi);
  return lValue == "true" || lValue == "1";
}

::testing::AssertionResult qtnValidatesAgainst(const fs::path& aSchema, const fs::path& aFile) {
  std::error_code lError;
  if (!fs::is_regular_file(aSchema, lError))
    return ::testing::AssertionFailure() << "the schema " << aSchema << " is missing from the checkout";
  const std::string lCommand = "xmllint --noout --nonet --schema " + Quoted(aSchema.string()) + " " +
                               Quoted(aFile.string()) + " 2>&1";
  FILE* lPipe = ::popen(lCommand.c_str(), "r");
  if (lPipe == nullptr) return ::testing::AssertionFailure() << "xmllint cannot be started";
  std::string lSaid;
  char lBuffer[512];
  while (std::fgets(lBuffer, sizeof lBuffer, lPipe) != nullptr) {
    // Reading continues to the end so that xmllint is never blocked on a full pipe. Only about the
    // first 4000 characters are kept, and the last chunk can add up to 511 more.
    if (lSaid.size() < 4000) lSaid += lBuffer;
  }
  const int lStatus = ::pclose(lPipe);
  // Success requires a normal exit with status 0. A non-zero exit or a signal is reported together
  // with the captured output.
  if (WIFEXITED(lStatus) && WEXITSTATUS(lStatus) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << aFile << " does not validate against " << aSchema.filename()
                                       << " (xmllint status " << lStatus << "):\n"
                                       << lSaid;
}

}  // namespace qtn::test

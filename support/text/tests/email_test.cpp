#include "support/text/email.h"

#include <gtest/gtest.h>

namespace yrn {
namespace {

TEST(Email, ValidityTable) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"ab@c.def", true},          // two letters, at, a letter, a stop, three letters
      {"ab@c.de", false},          // domain of four characters
      {"@cde.fg", false},          // empty local part
      {"ab@abcd.e", false},        // one character after the first stop
      {"ab@a.b.c", true},          // three characters after the first stop
      {"a+b@cde.fg", false},       // plus sign
      {"ab@c\xC3\xA9" "d.fg", false},  // accented letter in the domain
      {"ab@@cd.ef", false},        // two at signs in a row
      {"ab.cd-e_f@x-y.zz", true},  // every allowed character
      {"abc.def", false},          // no at sign
      {"ab@cdefg", false},         // no stop in the domain
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yrnIsValidEmail(c.text), c.valid) << c.text;
  }
}

TEST(Email, CharsValid) {
  EXPECT_TRUE(yrnEmailCharsValid(""));
  EXPECT_TRUE(yrnEmailCharsValid("Az09-._"));
  EXPECT_FALSE(yrnEmailCharsValid("a b"));
  EXPECT_FALSE(yrnEmailCharsValid("a@b"));
}

}  // namespace
}  // namespace yrn

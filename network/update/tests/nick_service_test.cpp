/*
 * Table-driven tests of the nickname service's reply handling. They cover pulling the JSON object
 * out of a reply's text, sanitising nicknames, reading the nickname list into a TqtnNickTable and
 * reading an account reply. Each case pairs an input with its expected result, and SCOPED_TRACE
 * names the case on failure; no network is involved.
 */
#include "network/update/nick_service.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qtn {
namespace {

using nlohmann::json;

TEST(ExtractReplyJson, Cases) {
  struct TCase {
    const char* fWhat;
    std::string fReply;
    std::optional<json> fExpected;
  };
  // The object runs from the marker's brace to its matching brace, counted outside JSON strings
  // and escapes, so braces inside strings and text after the object are ignored. Without the
  // marker the whole text must be JSON, and any parse failure gives nullopt.
  const std::vector<TCase> lCases = {
      {"text around the object", "Status ok\nresponse JSON: {\"a\":1}\n<br>trailing } text",
       json{{"a", 1}}},
      {"no marker: the whole text", "{\"b\":[1,2]}", json{{"b", {1, 2}}}},
      {"no marker, not JSON", "Service down", std::nullopt},
      {"marker without closing brace", "response JSON: {\"a\":{\"b\":1}", std::nullopt},
      {"closing brace inside a string", "response JSON: {\"n\":\"a}b\"} tail",
       json{{"n", "a}b"}}},
      {"opening brace inside a string", "response JSON: {\"n\":\"{{x\"}", json{{"n", "{{x"}}},
      {"escaped quotes inside a string", R"(x response JSON: {"n":"say \"}\" now","m":"\\"} y)",
       json{{"n", "say \"}\" now"}, {"m", "\\"}}},
      {"nested objects", "response JSON: {\"result\":{\"error_code\":0}}}}",
       json{{"result", {{"error_code", 0}}}}},
      {"object that is no JSON", "response JSON: {oops}", std::nullopt},
  };
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    EXPECT_EQ(qtnExtractReplyJson(lCase.fReply), lCase.fExpected);
  }
}

TEST(SanitizeNickname, Cases) {
  struct TCase {
    const char* fWhat;
    std::string fIn;
    std::string fOut;
  };
  // Control and bidirectional-override characters are dropped before counting, invalid UTF-8 is
  // replaced, and the result is cut to at most 32 bytes without splitting a character. For
  // example, 31 x's plus a two-byte character would need 33 bytes, so that character is dropped.
  const std::vector<TCase> lCases = {
      {"plain", "Rider_1", "Rider_1"},
      {"UTF-8 kept", "Zoë Ünal", "Zoë Ünal"},
      {"control characters removed", "a\tb\nc\x7f" "d\xc2\x85" "e", "abcde"},
      {"bidirectional overrides removed", "ab\xe2\x80\xae" "cd\xe2\x81\xa6" "e\xe2\x80\x8f", "abcde"},
      {"invalid UTF-8 replaced", "a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"cut at 32 bytes", std::string(40, 'x'), std::string(32, 'x')},
      // 31 ASCII bytes and a two-byte character: the character does not fit.
      {"cut at a character boundary", std::string(31, 'x') + "é", std::string(31, 'x')},
      {"removed characters do not count", std::string(10, '\x01') + std::string(32, 'y'), std::string(32, 'y')},
      {"empty", "", ""},
  };
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fWhat);
    EXPECT_EQ(qtnSanitizeNickname(lCase.fIn), lCase.fOut);
  }
}

TEST(NickListReply, KeepsCompleteWellTypedRowsInOrder) {
  // A row is kept only with an id that is a non-negative integer within range, or a numeric
  // string, and a string nickname. Rows with 21.5, -4, 4294967313, an object id, a missing id, a
  // missing or array nickname, or no object at all are dropped.
  const json lReply = json::parse(R"({"result":{"error_code":0,"message":"ok","list":[
      {"oc_customer_id":17,"nickname":"Anna"},
      {"oc_customer_id":18},
      {"oc_customer_id":0,"nickname":"Zero"},
      {"oc_customer_id":"19","nickname":"Text id"},
      {"oc_customer_id":{"x":1},"nickname":"Object id"},
      {"oc_customer_id":20,"nickname":["array"]},
      {"oc_customer_id":21.5,"nickname":"Float id"},
      {"oc_customer_id":-4,"nickname":"Negative"},
      {"oc_customer_id":4294967313,"nickname":"Too big"},
      {"nickname":"No id"},
      "not an object",
      {"oc_customer_id":22,"nickname":"Bob\u202e\u0007 with a very long name that goes on"}
  ]}})");
  TqtnNickTable lTable;
  ASSERT_TRUE(qtnReadNickListReply(lReply, lTable));
  const TqtnNickTable lExpected = {
      {17, "Anna"}, {0, "Zero"}, {19, "Text id"}, {22, "Bob with a very long name that g"}};
  ASSERT_EQ(lTable.size(), lExpected.size());
  for (std::size_t i = 0; i < lTable.size(); ++i) {
    EXPECT_EQ(lTable[i].RiderId, lExpected[i].RiderId);
    EXPECT_EQ(lTable[i].Nickname, lExpected[i].Nickname);
  }
}

TEST(NickListReply, WrongShapesEndTheStep) {
  // A result that is not an object, or one lacking error_code, message or an array list, makes the
  // read fail.
  for (const char* lText : {R"([1,2])", R"({"result":[]})", R"({"result":{"message":"m","list":[]}})",
                            R"({"result":{"error_code":0,"list":[]}})", R"({"result":{"error_code":0,"message":"m"}})",
                            R"({"result":{"error_code":0,"message":"m","list":{"a":1}}})"}) {
    TqtnNickTable lTable = {{1, "old"}};
    EXPECT_FALSE(qtnReadNickListReply(json::parse(lText), lTable)) << lText;
  }
  // Only incomplete elements: a good shape with an empty table.
  TqtnNickTable lTable;
  // The error_code value itself does not fail the read here; rows lacking an id or a nickname are
  // dropped, leaving an empty table.
  EXPECT_TRUE(qtnReadNickListReply(
      json::parse(R"({"result":{"error_code":1,"message":"m","list":[{"nickname":"a"},{"oc_customer_id":3}]}})"),
      lTable));
  EXPECT_TRUE(lTable.empty());
}

TEST(AccountReply, Cases) {
  struct TCase {
    const char* fReply;
    bool fSuccess;
    bool fHasCode;
    std::int64_t fCode;
  };
  // Success needs error_code 0, a string nickname and a customer id that fits in a signed 32-bit
  // integer, given as a number or a numeric string; 2147483648 is one past that maximum.
  // fHasErrorCode is false when error_code is an array, or when result is missing or not an
  // object.
  const std::vector<TCase> lCases = {
      {R"({"result":{"error_code":0,"message":"","nickname":"Anna","customer_id":42}})", true, true, 0},
      {R"({"result":{"error_code":"0","message":"","nickname":"Anna","customer_id":"42"}})", true, true, 0},
      {R"({"result":{"error_code":5,"message":"taken"}})", false, true, 5},
      {R"({"result":{"error_code":0,"message":""}})", false, true, 0},
      {R"({"result":{"error_code":0,"message":"","nickname":{"a":1},"customer_id":42}})", false, true, 0},
      {R"({"result":{"error_code":0,"message":"","nickname":"A","customer_id":[42]}})", false, true, 0},
      {R"({"result":{"error_code":0,"message":"","nickname":"A","customer_id":2147483648}})", false, true, 0},
      {R"({"result":{"error_code":[3],"message":""}})", false, false, 0},
      {R"({"result":"no object"})", false, false, 0},
      {R"({"other":1})", false, false, 0},
  };
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.fReply);
    const TqtnAccountReply lReply = qtnReadAccountReply(json::parse(lCase.fReply));
    EXPECT_EQ(lReply.fSuccess, lCase.fSuccess);
    EXPECT_EQ(lReply.fHasErrorCode, lCase.fHasCode);
    EXPECT_EQ(lReply.fErrorCode, lCase.fCode);
    // Fields are checked only on successful replies; every successful case carries "Anna" and 42.
    if (lReply.fSuccess) {
      EXPECT_EQ(lReply.fNickname, "Anna");
      EXPECT_EQ(lReply.fCustomerId, 42);
    }
  }
}

}  // namespace
}  // namespace qtn

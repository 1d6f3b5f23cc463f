#include <gtest/gtest.h>

#include "platform/text.h"
#include "platform/utf8.h"

namespace kelmo::text {
namespace {

TEST(DebugStr, EscapesByCategory) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", "\"\""},
      {"a.zip", "\"a.zip\""},
      {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {"back\\slash \"q\" 'x'", "\"back\\\\slash \\\"q\\\" \\'x\\'\""},
      {std::string("\0\x01\x7f", 3), "\"\\u{0}\\u{1}\\u{7f}\""},
      {"中文 é", "\"中文 é\""},
      {"\u00a0\u3000\u2028\u2029\u200b\ufeff", "\"\\u{a0}\\u{3000}\\u{2028}\\u{2029}\\u{200b}\\u{feff}\""},
      {"\ue000", "\"\\u{e000}\""},               // private use
      {"\U0010ffff", "\"\\u{10ffff}\""},         // unassigned
      {"\u0378", "\"\\u{378}\""},                // unassigned in 9.0
      {"\U0001f600", "\"\U0001f600\""},          // emoji, assigned before 9.0
      {"\xff\xc3", "\"\\xff\\xc3\""},            // not UTF-8
      {"a\xe4\xb8", "\"a\\xe4\\xb8\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(debug_str(c.in), c.out);
  }
  // U+1F923 was assigned in Unicode 9.0 and stands as it is; U+1F96B (10.0) is escaped.
  EXPECT_EQ(debug_str("\U0001f923"), "\"\U0001f923\"");
  EXPECT_EQ(debug_str("\U0001f96b"), "\"\\u{1f96b}\"");
}

TEST(DebugList, FormsOfLists) {
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({"a", "b\"c"}), "[\"a\", \"b\\\"c\"]");
  EXPECT_EQ(debug_optional(std::nullopt), "None");
  EXPECT_EQ(debug_optional(std::string("zip")), "Some(\"zip\")");
}

TEST(Trim, RemovesWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim(" \t\r\n a b \u3000\u00a0"), "a b");
  EXPECT_EQ(trim("\u2028x\u0085"), "x");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("\u200bx"), "\u200bx");  // zero width space is no White_Space
  EXPECT_EQ(trim("\xff "), "\xff");
}

// Length of the well-formed prefix, the whole input when it is valid.
std::size_t valid_utf8_prefix(std::string_view s) {
  const auto checked = utf8::check(s);
  return checked ? s.size() : checked.error().valid_up_to;
}

TEST(Utf8, ValidPrefix) {
  EXPECT_TRUE(utf8::is_valid("plain ascii text that is long enough"));
  EXPECT_TRUE(utf8::is_valid("\xef\xbb\xbf\xe4\xb8\xad\xf0\x9f\x98\x80"));
  EXPECT_EQ(valid_utf8_prefix("abc\xc0\xaf"), 3u);
  EXPECT_EQ(valid_utf8_prefix("0123456789\xed\xa0\x80"), 10u);
  EXPECT_EQ(valid_utf8_prefix("\xf4\x90\x80\x80"), 0u);
  EXPECT_EQ(valid_utf8_prefix("ab\xe4\xb8"), 2u);
}

// The fault's length is the maximal ill-formed subpart; none when the input
// ends inside a sequence that was right so far.
TEST(Utf8, ErrorPositionAndLength) {
  struct Case {
    std::string in;
    std::size_t valid_up_to;
    std::optional<std::size_t> error_len;
  };
  const std::vector<Case> cases = {
      {"\x80", 0, 1},
      {"abc\xc0\xaf", 3, 1},
      {"0123456789ab\xe4\xb8x", 12, 2},
      {"\xf0\x9f\x98x", 0, 3},
      {"\xed\xa0\x80", 0, 1},
      {"\xf4\x90\x80\x80", 0, 1},
      {"\xf5", 0, 1},
      {"\xe4\xb8\xad\xe4\xb8", 3, std::nullopt},
      {"01234567\xf0\x9f\x98", 8, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_str(c.in));
    const auto checked = utf8::check(c.in);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().valid_up_to, c.valid_up_to);
    EXPECT_EQ(checked.error().error_len, c.error_len);
  }
  EXPECT_TRUE(utf8::check("").has_value());
  EXPECT_TRUE(utf8::check("0123456789\xe4\xb8\xad").has_value());
}

}  // namespace
}  // namespace kelmo::text

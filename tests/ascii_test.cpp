/*
 * Pins the ASCII helpers for trimming, splitting, case and hex digits with small tables, each row
 * traced by its input, and includes bytes above 0x7F to show that the helpers leave them alone.
 */
#include <gtest/gtest.h>

#include "platform/ascii.h"

namespace kelmo::ascii {
namespace {

TEST(AsciiTrim, EachTrimKeepsItsOwnSet) {
  struct Case {
    std::string in, spaces_tabs, with_line_ends;
  };
  const std::vector<Case> cases = {
      {" \ta b\t ", "a b", "a b"},
      {"\r\n a \r\n", "\r\n a \r\n", "a"},
      {"\f a \v", "\f a \v", "\f a \v"},  // form feed and vertical tab stay in both
      {"\xc2\xa0x", "\xc2\xa0x", "\xc2\xa0x"},
      {" \t\r\n", "\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_spaces_tabs(c.in), c.spaces_tabs);
    EXPECT_EQ(trim_spaces_tabs_line_ends(c.in), c.with_line_ends);
  }
}

TEST(AsciiSplit, KeepsEmptyPieces) {
  struct Case {
    std::string in;
    std::vector<std::string_view> pieces;
  };
  // Splitting gives one piece more than there are commas, so the empty string yields one empty
  // piece and ",a," yields three.
  const std::vector<Case> cases = {
      {"", {""}}, {"a", {"a"}}, {"a,b", {"a", "b"}}, {",a,", {"", "a", ""}}, {",,", {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(split(c.in, ','), c.pieces);
  }
}

TEST(AsciiCase, LowerAndCompareOnlyAsciiLetters) {
  EXPECT_EQ(to_lower("Content-LENGTH \xc3\x89"), "content-length \xc3\x89");
  EXPECT_TRUE(equal_ignore_case("Transfer-Encoding", "transfer-encoding"));
  EXPECT_TRUE(equal_ignore_case("%2E", "%2e"));
  EXPECT_FALSE(equal_ignore_case("chunked", "chunke"));
  // The two byte pairs are the capital and small form of one accented letter; folding stops at
  // ASCII, so they stay different.
  EXPECT_FALSE(equal_ignore_case("\xc3\x89", "\xc3\xa9"));
}

TEST(AsciiHex, DigitValuesOfEitherCase) {
  const std::string digits = "0123456789abcdefABCDEF";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    SCOPED_TRACE(digits[i]);
    // Capitals start at index 16, so "A" gives 16 - 6 = 10, the value of "a" at index 10.
    EXPECT_EQ(hex_value(digits[i]), static_cast<int>(i < 16 ? i : i - 6));
  }
  // Most of these are the direct neighbours of the three digit ranges, such as "/" before "0" and
  // ":" after "9".
  for (char c : std::string("gG/:@`\x80 ")) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(hex_value(c), -1);
    EXPECT_FALSE(is_hex_digit(c));
  }
  EXPECT_EQ(std::string(kLowerHexDigits), "0123456789abcdef");
  EXPECT_EQ(std::string(kUpperHexDigits), "0123456789ABCDEF");
}

}  // namespace
}  // namespace kelmo::ascii

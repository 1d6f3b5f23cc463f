/*
 * Runs percent_encode and percent_decode over tables of plain values, malformed escapes and bytes
 * that are not UTF-8, and checks the digit helper hex_pair on its own. Decoded bytes must form
 * valid UTF-8; otherwise the error carries those bytes and the place of the fault.
 */
#include <gtest/gtest.h>

#include "coll/url.h"

namespace kelmo::coll {
namespace {

TEST(UrlCoder, Table) {
  struct Case {
    bool encode;
    bool plus;
    std::string in, out;
  };
  // An escape without two hex digits stays as it stands, and decoding is a single pass: %%41 gives
  // %A, and %2541 gives %41, not A.
  const std::vector<Case> cases = {
      {false, false, "a%41b", "aAb"},   {false, false, "100%", "100%"},   {false, false, "%zz", "%zz"},
      {false, false, "%4", "%4"},       {false, false, "%%41", "%A"},     {false, false, "%6a", "j"},
      {false, false, "%E4%B8%AD", "中"}, {false, false, "a+b", "a+b"},
      {false, true, "a+b", "a b"},      {false, true, "%2B", "+"},        {false, true, "a+%2B", "a +"},
      {false, false, "%2541", "%41"},   {true, false, "a b~", "a%20b%7E"}, {true, true, "a b~", "a+b%7E"},
      {true, false, "+", "%2B"},        {true, true, "+", "%2B"},         {true, false, "%", "%25"},
      {true, false, "中", "%E4%B8%AD"}, {true, false, "A-z_0.9", "A-z_0.9"}, {true, false, "", ""},
      {false, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::expected<std::string, FromUtf8Error> got;
    if (c.encode) {
      got = percent_encode(c.in, c.plus ? " " : "");
      // The encoder was told to leave spaces alone and has already turned a plus of the input into
      // %2B, so the plus signs written here stand for spaces alone.
      if (got && c.plus) std::replace(got->begin(), got->end(), ' ', '+');
    } else {
      std::string in = c.in;
      // This must come before decoding. "a+%2B" becomes "a %2B" and then "a +"; the other way
      // round, the decoded plus would turn into a space too.
      if (c.plus) std::replace(in.begin(), in.end(), '+', ' ');
      got = percent_decode(in);
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.out);
  }
}

TEST(UrlCoder, Utf8Errors) {
  struct Case {
    std::string in, debug;
  };
  // The bytes are the decoded ones in decimal, with those after the fault included: %E4%B8x gives
  // 228, 184, 120. error_len is None where the input ends inside a sequence that could still go
  // on, as in a%C3.
  const std::vector<Case> cases = {
      {"%FF", "FromUtf8Error { bytes: [255], error: Utf8Error { valid_up_to: 0, error_len: Some(1) } }"},
      {"a%C3", "FromUtf8Error { bytes: [97, 195], error: Utf8Error { valid_up_to: 1, error_len: None } }"},
      {"%C3%28", "FromUtf8Error { bytes: [195, 40], error: Utf8Error { valid_up_to: 0, error_len: Some(1) } }"},
      {"%E0%80", "FromUtf8Error { bytes: [224, 128], error: Utf8Error { valid_up_to: 0, error_len: Some(1) } }"},
      {"%E4%B8x", "FromUtf8Error { bytes: [228, 184, 120], error: Utf8Error { valid_up_to: 0, error_len: Some(2) } }"},
      {"%F0%9F%98x",
       "FromUtf8Error { bytes: [240, 159, 152, 120], error: Utf8Error { valid_up_to: 0, error_len: Some(3) } }"},
      {"%F0%9F", "FromUtf8Error { bytes: [240, 159], error: Utf8Error { valid_up_to: 0, error_len: None } }"},
      {"%ED%A0%80", "FromUtf8Error { bytes: [237, 160, 128], error: Utf8Error { valid_up_to: 0, error_len: Some(1) } }"},
      {"%aB", "FromUtf8Error { bytes: [171], error: Utf8Error { valid_up_to: 0, error_len: Some(1) } }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = percent_decode(c.in);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().debug_fmt(), c.debug);
  }
}

TEST(UrlCoder, HexPair) {
  EXPECT_EQ(hex_pair('4', '1'), 0x41);
  EXPECT_EQ(hex_pair('f', 'F'), 0xFF);
  EXPECT_EQ(hex_pair('g', '0'), std::nullopt);
  EXPECT_EQ(hex_pair('0', 'G'), std::nullopt);
}

}  // namespace
}  // namespace kelmo::coll

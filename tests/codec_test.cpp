// The charset codecs: the edges of each decoder and encoder, then exhaustive
// checks of every index entry and every scalar value against rules written
// out here independently of the generated backward tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "coll/transcode.h"
#include "platform/codec.h"
#include "platform/utf8.h"

namespace kelmo {
namespace {

namespace tables = codec::tables;

// "A1 40" -> the two bytes A1 40.
std::string hex(std::string_view s) {
  // Spaces may stand only between pairs, since each step takes two characters at once and hands
  // them to stoi, which throws when they do not start with a hex digit.
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Appends the UTF-8 form of one code point without checking it, so surrogates and values above
// 0x10FFFF are the caller's concern. U+4E2D takes the three-byte branch: E0 | 4 = E4, 80 | 38 =
// B8, 80 | 2D = AD.
void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string u8(std::initializer_list<char32_t> cps) {
  std::string out;
  for (char32_t c : cps) put_utf8(out, c);
  return out;
}

// Bytes as "XX XX ", for readable failures.
std::string show(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned char because a negative char would shift to a negative index
  // into kDigits for bytes from 0x80 up.
  for (unsigned char c : bytes) out += {kDigits[c >> 4], kDigits[c & 0xF], ' '};
  return out;
}

// The bytes of a packed table entry.
std::string unpack(std::uint32_t packed) {
  std::string out;
  // The first byte of the text sits in the lowest eight bits, and the loop stops once only zeros
  // remain. A zero entry therefore gives an empty string.
  for (; packed != 0; packed >>= 8) out += static_cast<char>(packed & 0xFF);
  return out;
}

// The text of a two-byte GB18030 pointer (its entry without the length byte).
std::string gb_text(std::uint32_t pointer) { return unpack(tables::kGbUtf8[pointer] & 0xFFFFFF); }

// Turns a pointer into its two bytes, 190 trails to a lead. The trail skips 7F, hence the two
// offsets. Pointer 7533 is lead 39 + 0x81 = A8 and trail 123 + 0x41 = BC, the pair A8 BC.
std::string gb_pair(std::uint32_t pointer) {
  const std::uint32_t trail = pointer % 190;
  return {static_cast<char>(pointer / 190 + 0x81), static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41))};
}

// The four bytes are digits of a mixed-radix number with the bases 126, 10, 126 and 10. Pointer
// 7457 splits into 0, 5, 115 and 7, which gives 81 35 F4 37.
std::string gb_four(std::uint32_t pointer) {
  return {static_cast<char>(pointer / 12600 + 0x81), static_cast<char>(pointer / 1260 % 10 + 0x30),
          static_cast<char>(pointer / 10 % 126 + 0x81), static_cast<char>(pointer % 10 + 0x30)};
}

// Here a lead has 157 trails: 63 from 40 to 7E, then 94 from A1 to FE, so the second offset jumps
// over the gap. Pointer 942 is 6 * 157 + 0 and gives 87 40; pointer 5024 is 32 * 157 and gives A1
// 40.
std::string big5_pair(std::uint32_t pointer) {
  const std::uint32_t trail = pointer % 157;
  return {static_cast<char>(pointer / 157 + 0x81), static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x62))};
}

// Code point of a four-byte GB18030 pointer below 39420, by a linear scan.
char32_t gb_range_code_point(std::uint32_t pointer) {
  // The last range that starts at or below the pointer wins, which relies on the table being in
  // ascending pointer order. Starting from the first entry suffices because that one begins at
  // pointer 0.
  const tables::GbRange* best = &tables::kGbRangeTable[0];
  for (const auto& r : tables::kGbRangeTable)
    if (r.pointer <= pointer) best = &r;
  return best->code_point + (pointer - best->pointer);
}

// One code point from the start of valid UTF-8.
char32_t first_code_point(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return b;
  const int n = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. The loop below reads the continuation bytes unchecked, so an empty or cut string would
  // be read past its end.
  char32_t c = b & (0x7F >> n);
  for (int i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[static_cast<std::size_t>(i)]) & 0x3F);
  return c;
}

// An empty error marks an expected success, so a case that expects empty output is still told
// apart from one that expects a failure.
struct Expect {
  std::string value;  // the result, when ok
  std::string error;  // the reason text, when not
};

Expect ok(std::string value) { return {std::move(value), {}}; }
Expect fail(std::string reason) { return {{}, std::move(reason)}; }

// Compares through show, so that a mismatch prints hex and not raw bytes. The ASSERT macros return
// from this helper only; the calling loop goes on to its next case.
void check(const std::expected<std::string, std::string>& got, const Expect& want) {
  if (want.error.empty()) {
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(show(*got), show(want.value));
  } else {
    ASSERT_FALSE(got.has_value()) << show(*got);
    EXPECT_EQ(got.error(), want.error);
  }
}

// These texts are compared exactly. An input that ends in the middle of a sequence is incomplete,
// like E4 B8 in UTF-8, while a byte that cannot stand at its place is invalid, like the 41 in E4
// B8 41.
constexpr const char* kInvalid = "invalid sequence";
constexpr const char* kIncomplete = "incomplete sequence";
constexpr const char* kUnrepresentable = "unrepresentable character";
// The GBK encoder gives this reason where GB18030 would need four bytes, as for U+0080, and also
// for U+E5E5, which the GB18030 encoder itself refuses as unrepresentable.
constexpr const char* kGbkExtension = "gbk doesn't support gb18030 extensions";

constexpr CharSet kAll[] = {CharSet::UTF_8, CharSet::UTF_16BE, CharSet::UTF_16LE, CharSet::GBK,
                            CharSet::GB18030, CharSet::HZ, CharSet::BIG5_2003};

TEST(Codec, EmptyInputEverywhere) {
  // Empty input must succeed with empty output, and not count as an incomplete sequence.
  for (CharSet c : kAll) {
    SCOPED_TRACE(charset_variant(c));
    check(coll::decode_bytes(c, ""), ok(""));
    check(coll::encode_text("", c), ok(""));
  }
  EXPECT_EQ(coll::decode_output(""), "");
  EXPECT_EQ(codec::utf8_lossy(""), "");
}

struct DecodeCase {
  CharSet charset;
  const char* bytes;
  Expect want;
};

TEST(Codec, DecodeEdges) {
  // The four-byte GB18030 rows sit on the borders of the pointer space. 84 31 A4 39 is pointer 3 *
  // 12600 + 1260 + 350 + 9 = 39419 and gives U+FFFF, while the next one, 84 31 A5 30, is invalid.
  // 90 30 81 30 is 15 * 12600 = 189000 and gives U+10000. E3 32 9A 35 is 1237575, the pointer of
  // U+10FFFF, and one more is invalid again. In UTF-16 a byte order mark is kept as a character
  // and does not switch the order.
  const DecodeCase cases[] = {
      // UTF-8
      {CharSet::UTF_8, "EF BB BF 41", ok(u8({0xFEFF, 0x41}))},
      {CharSet::UTF_8, "C0 AF", fail(kInvalid)},
      {CharSet::UTF_8, "E0 80 80", fail(kInvalid)},
      {CharSet::UTF_8, "ED A0 80", fail(kInvalid)},
      {CharSet::UTF_8, "F4 90 80 80", fail(kInvalid)},
      {CharSet::UTF_8, "F5 80 80 80", fail(kInvalid)},
      {CharSet::UTF_8, "80", fail(kInvalid)},
      {CharSet::UTF_8, "E4 B8", fail(kIncomplete)},
      {CharSet::UTF_8, "E4 B8 41", fail(kInvalid)},
      {CharSet::UTF_8, "F0 9F 98 80 E4 B8 AD", ok(u8({0x1F600, 0x4E2D}))},
      // UTF-16
      {CharSet::UTF_16BE, "FE FF 00 41", ok(u8({0xFEFF, 0x41}))},
      {CharSet::UTF_16LE, "FE FF 00 41", ok(u8({0xFFFE, 0x4100}))},
      {CharSet::UTF_16BE, "00 41 00", fail(kIncomplete)},
      {CharSet::UTF_16BE, "D8 3D", fail(kIncomplete)},
      {CharSet::UTF_16BE, "D8 3D 00 41", fail(kInvalid)},
      {CharSet::UTF_16BE, "DE 00", fail(kInvalid)},
      {CharSet::UTF_16BE, "D8 3D DE 00", ok(u8({0x1F600}))},
      {CharSet::UTF_16LE, "3D D8 00 DE", ok(u8({0x1F600}))},
      {CharSet::UTF_16LE, "41 00 42 00 43 00 44 00 45 00 46 00 47 00 48 00 2D 4E", ok("ABCDEFGH" + u8({0x4E2D}))},
      {CharSet::UTF_16BE, "00 41 00 42 00 43 00 44 00 45 00 46 00 47 00 48 4E 2D", ok("ABCDEFGH" + u8({0x4E2D}))},
      {CharSet::UTF_16BE, "FF FF FF FE", ok(u8({0xFFFF, 0xFFFE}))},
      // GB18030, and GBK through the same decoder
      {CharSet::GB18030, "80", ok(u8({0x20AC}))},
      {CharSet::GBK, "80", ok(u8({0x20AC}))},
      {CharSet::GBK, "A2 E3", ok(u8({0x20AC}))},
      {CharSet::GB18030, "A3 A0", ok(u8({0x3000}))},
      {CharSet::GB18030, "A8 BC", ok(u8({0xE7C7}))},
      {CharSet::GBK, "A8 BC", ok(u8({0xE7C7}))},
      {CharSet::GB18030, "81 35 F4 37", ok(u8({0x1E3F}))},
      {CharSet::GB18030, "81 30 81 30", ok(u8({0x80}))},
      {CharSet::GB18030, "84 31 A4 39", ok(u8({0xFFFF}))},
      {CharSet::GB18030, "90 30 81 30", ok(u8({0x10000}))},
      {CharSet::GB18030, "E3 32 9A 35", ok(u8({0x10FFFF}))},
      {CharSet::GB18030, "E3 32 9A 36", fail(kInvalid)},
      {CharSet::GB18030, "84 31 A5 30", fail(kInvalid)},
      {CharSet::GB18030, "8F 39 FE 39", fail(kInvalid)},
      {CharSet::GB18030, "FF", fail(kInvalid)},
      {CharSet::GB18030, "41 FF", fail(kInvalid)},
      {CharSet::GB18030, "81", fail(kIncomplete)},
      {CharSet::GB18030, "81 30", fail(kIncomplete)},
      {CharSet::GB18030, "81 30 81", fail(kIncomplete)},
      {CharSet::GB18030, "81 30 20 30", fail(kInvalid)},
      {CharSet::GB18030, "81 30 81 20", fail(kInvalid)},
      {CharSet::GB18030, "81 7F", fail(kInvalid)},
      {CharSet::GB18030, "81 FF", fail(kInvalid)},
      {CharSet::GB18030, "81 20", fail(kInvalid)},
      {CharSet::GBK, "D6 D0 CE C4", ok(u8({0x4E2D, 0x6587}))},
      {CharSet::GB18030, "81 40 FE FE", ok(gb_text(0) + gb_text(23939))},
      // HZ
      {CharSet::HZ, "7E 7B 56 50 7E 7D", ok(u8({0x4E2D}))},
      {CharSet::HZ, "7E 7B 56 50", ok(u8({0x4E2D}))},
      {CharSet::HZ, "61 7E 7E 62", ok("a~b")},
      {CharSet::HZ, "61 7E 0A 62", ok("ab")},
      {CharSet::HZ, "7E 7D", ok("")},
      {CharSet::HZ, "7E 7B 7E 7B 56 50", ok(u8({0x4E2D}))},
      {CharSet::HZ, "7E 7B 7E 7E", ok("~")},
      {CharSet::HZ, "7E 7B 56 50 7E 0A 41", ok(u8({0x4E2D, 0x41}))},
      {CharSet::HZ, "7E 7B 20 21", ok(gb_text(31 * 190 + 0x21 + 0x3F))},
      {CharSet::HZ, "7E 7B 7D 7E", ok(gb_text(23749))},
      {CharSet::HZ, "7E 78", fail(kInvalid)},
      {CharSet::HZ, "7E", fail(kIncomplete)},
      {CharSet::HZ, "41 80", fail(kInvalid)},
      {CharSet::HZ, "7E 7B 0A", fail(kInvalid)},
      {CharSet::HZ, "7E 7B 56", fail(kIncomplete)},
      {CharSet::HZ, "7E 7B 56 0A", fail(kInvalid)},
      {CharSet::HZ, "7E 7B 56 7F", fail(kInvalid)},
      {CharSet::HZ, "7E 7B 56 20", fail(kInvalid)},
      {CharSet::HZ, "7E 7B 7F 21", fail(kInvalid)},
      {CharSet::HZ, "7E 7B 1F 21", fail(kInvalid)},
      {CharSet::HZ, "7E 7B D6 D0", fail(kInvalid)},
      {CharSet::HZ, "7E 7B 7E 78", fail(kInvalid)},
      // Big5
      {CharSet::BIG5_2003, "A1 40", ok(u8({0x3000}))},
      {CharSet::BIG5_2003, "87 40", ok(u8({0x43F0}))},
      {CharSet::BIG5_2003, "88 62", ok(u8({0x00CA, 0x0304}))},
      {CharSet::BIG5_2003, "88 64", ok(u8({0x00CA, 0x030C}))},
      {CharSet::BIG5_2003, "88 A3", ok(u8({0x00EA, 0x0304}))},
      {CharSet::BIG5_2003, "88 A5", ok(u8({0x00EA, 0x030C}))},
      {CharSet::BIG5_2003, "A4 A4 41", ok(u8({0x4E2D, 0x41}))},
      {CharSet::BIG5_2003, "80", fail(kInvalid)},
      {CharSet::BIG5_2003, "FF", fail(kInvalid)},
      {CharSet::BIG5_2003, "A4", fail(kIncomplete)},
      {CharSet::BIG5_2003, "81 40", fail(kInvalid)},
      {CharSet::BIG5_2003, "A1 30", fail(kInvalid)},
      {CharSet::BIG5_2003, "A1 7F", fail(kInvalid)},
      {CharSet::BIG5_2003, "A1 A0", fail(kInvalid)},
      {CharSet::BIG5_2003, "A1 FF", fail(kInvalid)},
  };
  // The trace names the charset and the bytes, because the rows share one test and check reports
  // only the results.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(charset_variant(c.charset)) + " " + c.bytes);
    check(coll::decode_bytes(c.charset, hex(c.bytes)), c.want);
  }
}

struct EncodeCase {
  CharSet charset;
  std::string text;
  Expect want;
};

TEST(Codec, EncodeEdges) {
  // HZ opens a two-byte run with 7E 7B and closes it with 7E 7D only when ASCII follows, so U+4E2D
  // alone ends still shifted. The Euro sign is the one character in the table that GBK and GB18030
  // both accept but write differently: 80 against A2 E3. Big5 refuses U+43F0 although 87 40
  // decodes to it, since that pointer, 942, lies below the 5024 from which the encoder writes.
  const EncodeCase cases[] = {
      {CharSet::UTF_8, u8({0xFEFF, 0x41}), ok(hex("EF BB BF 41"))},
      {CharSet::UTF_16BE, u8({0x1F600}), ok(hex("D8 3D DE 00"))},
      {CharSet::UTF_16LE, u8({0x1F600}), ok(hex("3D D8 00 DE"))},
      {CharSet::UTF_16BE, "AB" + u8({0x4E2D}), ok(hex("00 41 00 42 4E 2D"))},
      {CharSet::UTF_16LE, "0123456789abcdefg", ok(hex("30 00 31 00 32 00 33 00 34 00 35 00 36 00 37 00 38 00 39 00 "
                                                      "61 00 62 00 63 00 64 00 65 00 66 00 67 00"))},
      {CharSet::GB18030, u8({0x20AC}), ok(hex("A2 E3"))},
      {CharSet::GBK, u8({0x20AC}), ok(hex("80"))},
      {CharSet::GB18030, u8({0x80}), ok(hex("81 30 81 30"))},
      {CharSet::GBK, u8({0x80}), fail(kGbkExtension)},
      {CharSet::GB18030, u8({0x4E02}), ok(hex("81 40"))},
      {CharSet::GBK, u8({0x4E02}), ok(hex("81 40"))},
      {CharSet::HZ, u8({0x4E02}), fail(kUnrepresentable)},
      {CharSet::GB18030, u8({0x3000}), ok(hex("A1 A1"))},
      {CharSet::GB18030, u8({0xE7C7}), ok(hex("A8 BC"))},
      {CharSet::GB18030, u8({0x1E3F}), ok(hex("81 35 F4 37"))},
      {CharSet::GB18030, u8({0xFFFF}), ok(hex("84 31 A4 39"))},
      {CharSet::GB18030, u8({0x10000}), ok(hex("90 30 81 30"))},
      {CharSet::GB18030, u8({0x10FFFF}), ok(hex("E3 32 9A 35"))},
      {CharSet::GB18030, u8({0xFFFD}), ok(hex("84 31 A4 37"))},
      {CharSet::GBK, u8({0xFFFD}), fail(kGbkExtension)},
      {CharSet::HZ, u8({0xFFFD}), fail(kUnrepresentable)},
      {CharSet::BIG5_2003, u8({0xFFFD}), fail(kUnrepresentable)},
      {CharSet::GBK, "a" + u8({0x4E2D, 0x6587}), ok(hex("61 D6 D0 CE C4"))},
      // U+E5E5's four-byte form 83 39 B1 36 would read back as U+F5F9.
      {CharSet::GB18030, u8({0xE5E5}), fail(kUnrepresentable)},
      {CharSet::GBK, u8({0xE5E5}), fail(kGbkExtension)},
      {CharSet::GB18030, u8({0xF5F9}), ok(hex("83 39 B1 36"))},
      // HZ
      {CharSet::HZ, u8({0x61, 0x4E2D, 0x62}), ok(hex("61 7E 7B 56 50 7E 7D 62"))},
      {CharSet::HZ, u8({0x4E2D}), ok(hex("7E 7B 56 50"))},
      {CharSet::HZ, u8({0x4E2D, 0x6587}), ok(hex("7E 7B 56 50 4E 44"))},
      {CharSet::HZ, "~", ok(hex("7E 7E"))},
      {CharSet::HZ, u8({0x4E2D, 0x7E}), ok(hex("7E 7B 56 50 7E 7D 7E 7E"))},
      {CharSet::HZ, u8({0x3000}), ok(hex("7E 7B 21 21"))},
      {CharSet::HZ, u8({0x20AC}), ok(hex("7E 7B 22 63"))},
      // HZ refuses the GBK FE row, whose HZ lead would be "~" (U+E468..U+E4C5 among them).
      {CharSet::HZ, u8({0xE468}), fail(kUnrepresentable)},
      {CharSet::HZ, u8({0xE4C5}), fail(kUnrepresentable)},
      {CharSet::GBK, u8({0xE468}), ok(hex("FE A1"))},
      // Big5
      {CharSet::BIG5_2003, u8({0x4E2D}), ok(hex("A4 A4"))},
      {CharSet::BIG5_2003, u8({0x3000}), ok(hex("A1 40"))},
      {CharSet::BIG5_2003, u8({0x2550}), ok(hex("A2 A4"))},
      {CharSet::BIG5_2003, u8({0x5341}), ok(hex("A4 51"))},
      {CharSet::BIG5_2003, u8({0x5345}), ok(hex("A4 CA"))},
      {CharSet::BIG5_2003, u8({0x43F0}), fail(kUnrepresentable)},
      {CharSet::BIG5_2003, u8({0x5159}), ok(hex("A2 59"))},
      {CharSet::BIG5_2003, u8({0x00CA}), fail(kUnrepresentable)},
      {CharSet::BIG5_2003, u8({0x8005, 0x8D77, 0x90FD, 0x7DD2, 0x975C, 0x97FF, 0x71DF, 0x6062}),
       ok(hex("AA CC B0 5F B3 A3 BA FC C0 52 C5 54 C0 E7 AB EC"))},
      {CharSet::BIG5_2003, u8({0x10000}), fail(kUnrepresentable)},
      {CharSet::BIG5_2003, u8({0x10FFFF}), fail(kUnrepresentable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(charset_variant(c.charset)) + " " + show(c.text));
    check(coll::encode_text(c.text, c.charset), c.want);
  }
}

TEST(Codec, EncodersRefuseTextThatIsNotUtf8) {
  // In order: a stray continuation byte, an overlong form, a surrogate, a cut sequence, a value
  // above U+10FFFF after a good letter, and a five-byte form. UTF-8 as target must refuse them too
  // and not just copy the bytes.
  const char* bad[] = {"80", "C0 AF", "ED A0 80", "E4 B8", "41 F4 90 80 80", "F8 88 80 80 80"};
  for (CharSet c : kAll) {
    for (const char* b : bad) {
      SCOPED_TRACE(std::string(charset_variant(c)) + " " + b);
      // Only the refusal is required; the reason text is left open.
      EXPECT_FALSE(coll::encode_text(hex(b), c).has_value());
    }
  }
}

TEST(Codec, DecodeOutputPrefersGb18030ThenFallsBack) {
  // C3 A9 is also valid UTF-8 for U+00E9, but GB18030 is tried first and reads U+8305. FF cannot
  // occur in GB18030, so the second row falls back to lossy UTF-8 and gets a replacement
  // character.
  const std::pair<const char*, std::string> cases[] = {
      {"C3 A9", u8({0x8305})},
      {"61 FF 62", u8({0x61, 0xFFFD, 0x62})},
      {"D6 D0 CE C4", u8({0x4E2D, 0x6587})},
      {"41 42", "AB"},
  };
  for (const auto& [bytes, want] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(show(coll::decode_output(hex(bytes))), show(want));
  }
}

TEST(Codec, LossyUtf8Edges) {
  // A sequence that starts well and then breaks off gives one U+FFFD for all the bytes accepted so
  // far, so F0 9F 98 gives one. In ED A0 80 the A0 may not follow ED, so each of the three bytes
  // gives its own.
  const std::pair<const char*, std::string> cases[] = {
      {"61 FF 62", u8({0x61, 0xFFFD, 0x62})},
      {"E4 B8", u8({0xFFFD})},
      {"F0 9F 98", u8({0xFFFD})},
      {"ED A0 80", u8({0xFFFD, 0xFFFD, 0xFFFD})},
      {"C0 AF", u8({0xFFFD, 0xFFFD})},
      {"E4 B8 41", u8({0xFFFD, 0x41})},
      {"E4 B8 AD", u8({0x4E2D})},
      {"F4 90 80 80", u8({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
      {"D6 D0 CE C4", u8({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
      {"E0 80 41", u8({0xFFFD, 0xFFFD, 0x41})},
      {"F1 80 80 E4 B8 AD", u8({0xFFFD, 0x4E2D})},
  };
  for (const auto& [bytes, want] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(show(codec::utf8_lossy(hex(bytes))), show(want));
  }
}

// ---------------------------------------------------------------- tables

TEST(CodecTables, CountsOfTheIndexes) {
  for (std::uint32_t p = 0; p < tables::kGbPointers; ++p) {
    SCOPED_TRACE(p);
    // The top byte of an entry holds the length of its text. Because unpack stops at the last
    // nonzero byte, the comparison catches a length that disagrees with the bytes stored.
    ASSERT_EQ(tables::kGbUtf8[p] >> 24, gb_text(p).size());
    // Two bytes at least means that no ASCII character has a two-byte pointer.
    ASSERT_GE(gb_text(p).size(), 2u);
  }
  // U+3000 stands in the index twice: 6176 is A1 A1 and 6555 is A3 A0. Decoding accepts both, and
  // encoding must choose the lower.
  EXPECT_EQ(gb_text(6555), u8({0x3000}));
  EXPECT_EQ(gb_text(6176), u8({0x3000}));
  EXPECT_EQ(gb_text(7533), u8({0xE7C7}));
  EXPECT_EQ(tables::kGbRangeTable.size(), 207u);
  EXPECT_EQ(tables::kGbRangeTable.front().pointer, 0u);
  EXPECT_EQ(tables::kGbRangeTable.front().code_point, 0x80u);
  EXPECT_EQ(tables::kGbRangeTable.back().pointer, 189000u);
  EXPECT_EQ(tables::kGbRangeTable.back().code_point, 0x10000u);
  EXPECT_EQ(gb_range_code_point(7457), 0x1E3Fu);
  std::size_t first = 0, last = 0, supplementary = 0, pairs = 0;
  for (std::size_t p = 0; p < tables::kBig5Pointers; ++p) {
    const std::uint32_t v = tables::kBig5Utf8[p];
    if (v == 0) continue;
    // Zero doubles as "not found yet"; this works because pointer 0 has no entry, as the expected
    // first pointer 942 confirms.
    if (first == 0) first = p;
    last = p;
    const std::string s = unpack(v);
    if (first_code_point(s) > 0xFFFF) ++supplementary;
    // A base letter with a combining mark also fills four bytes, as U+00CA U+0304 does with C3 8A
    // CC 84. Its first code point is below 0x10000, which tells it from a single supplementary
    // character of the same length.
    if (s.size() == 4 && first_code_point(s) < 0x10000) ++pairs;
  }
  EXPECT_EQ(first, 942u);
  // 19781 is 125 * 157 + 156, the pair FE FE, which is the last cell of the last lead.
  EXPECT_EQ(last, 19781u);
  EXPECT_EQ(supplementary, 1713u);
  EXPECT_EQ(pairs, 4u);
}

// Every two-byte pointer decodes to its entry (with GBK and HZ where they
// reach it), and every entry's character encodes to its lowest pointer.
TEST(CodecTables, Gb18030TwoBytePointersBothWays) {
  std::map<std::string, std::uint32_t> lowest;
  // emplace leaves an existing key alone, so with ascending pointers the first and lowest one
  // stays.
  for (std::uint32_t p = 0; p < tables::kGbPointers; ++p) lowest.emplace(gb_text(p), p);
  std::size_t hz_pairs = 0;
  for (std::uint32_t p = 0; p < tables::kGbPointers; ++p) {
    SCOPED_TRACE(p);
    const std::string text = gb_text(p);
    ASSERT_EQ(coll::decode_bytes(CharSet::GB18030, gb_pair(p)).value(), text);
    const std::uint32_t want = lowest.at(text);
    ASSERT_EQ(show(coll::encode_text(text, CharSet::GB18030).value()), show(gb_pair(want)));
    const auto gbk = coll::encode_text(text, CharSet::GBK);
    // The Euro sign is the sole exception among the two-byte characters: GBK writes it as the
    // single byte 80.
    ASSERT_EQ(show(gbk.value()), show(text == u8({0x20AC}) ? "\x80" : gb_pair(want)));
    // HZ bytes are the GB18030 pair less 0x80. Pointer 16293, the pair D6 D0, gives 85 + 1 = 0x56
    // and 143 - 63 = 0x50. For trails below 63 the unsigned subtraction wraps, so the value may be
    // used only after the check p % 190 >= 96 below.
    const std::uint32_t lead = p / 190 + 1, trail = p % 190 - 63;
    // 6080 is 32 * 190, the row with HZ lead 21, and 23750 is 125 * 190, where the lead would be
    // 7E, the escape character. Column 96 is the first whose HZ trail reaches 0x21. The test looks
    // at the lowest pointer, because that is the one the encoder uses.
    const bool hz_ok = want >= 6080 && want < 23750 && want % 190 >= 96;
    const auto hz = coll::encode_text(text, CharSet::HZ);
    if (hz_ok) {
      ASSERT_EQ(show(hz.value()), show(std::string("~{") + static_cast<char>(want / 190 + 1) +
                                       static_cast<char>(want % 190 - 63)));
    } else {
      ASSERT_EQ(hz.error(), kUnrepresentable);
    }
    // The decoder takes one row more than the encoder writes: lead 20 is read but not produced.
    // The leads 20 to 7D are 94 rows, each with 94 trails, which the count after the loop
    // confirms.
    if (p % 190 >= 96 && lead >= 0x20 && lead <= 0x7D) {
      ++hz_pairs;
      const std::string bytes = std::string("~{") + static_cast<char>(lead) + static_cast<char>(trail);
      ASSERT_EQ(coll::decode_bytes(CharSet::HZ, bytes).value(), text);
    }
  }
  EXPECT_EQ(hz_pairs, 94u * 94u);
}

TEST(CodecTables, Gb18030FourBytePointersDecodeByTheRanges) {
  for (std::uint32_t p = 0; p < tables::kGbFourBmpEnd; ++p) {
    SCOPED_TRACE(p);
    ASSERT_EQ(coll::decode_bytes(CharSet::GB18030, gb_four(p)).value(), u8({gb_range_code_point(p)}));
  }
  // The gaps between and behind the ranges: 39420 follows U+FFFF, 188999 precedes U+10000, 1237576
  // follows U+10FFFF, and 1587599 is the highest value four bytes can hold, FE 39 FE 39.
  for (std::uint32_t p : {39420u, 100000u, 188999u, 1237576u, 1587599u}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(coll::decode_bytes(CharSet::GB18030, gb_four(p)).error(), kInvalid);
  }
}

// Every BMP scalar value goes to the pointer the rule gives and comes back,
// except U+E5E5, which is refused.
TEST(CodecTables, EveryBmpScalarRoundTripsThroughGb18030) {
  std::vector<std::uint32_t> lowest(0x10000, 0xFFFFFFFF);
  // Walks the pointers downwards so that the lowest one is written last and stays; 0xFFFFFFFF
  // marks a character without a two-byte pointer. The entries hold at most three bytes of UTF-8,
  // so the code points stay within the 0x10000 slots.
  for (std::uint32_t p = tables::kGbPointers; p-- > 0;) lowest[first_code_point(gb_text(p))] = p;
  std::string all;
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    SCOPED_TRACE(static_cast<std::uint32_t>(c));
    const std::string text = u8({c});
    const auto got = coll::encode_text(text, CharSet::GB18030);
    // The continue also keeps this character out of the joined text, which would otherwise fail to
    // encode after the loop.
    if (c == 0xE5E5) {
      ASSERT_EQ(got.error(), kUnrepresentable);
      continue;
    }
    std::string want;
    if (c < 0x80) {
      want = text;
    } else if (lowest[c] != 0xFFFFFFFF) {
      want = gb_pair(lowest[c]);
    } else {
      // The inverse of gb_range_code_point: the last range that starts at or below c, which needs
      // ascending code points. The subtraction cannot go below zero, since ASCII was handled above
      // and the first range starts at 0x80. U+1E3F comes out as pointer 7457, the bytes 81 35 F4
      // 37.
      const tables::GbRange* r = &tables::kGbRangeTable[0];
      for (const auto& x : tables::kGbRangeTable)
        if (x.code_point <= c) r = &x;
      want = gb_four(r->pointer + (c - r->code_point));
    }
    ASSERT_EQ(show(got.value()), show(want));
    ASSERT_EQ(coll::decode_bytes(CharSet::GB18030, want).value(), text);
    all += text;
  }
  // The same characters once more in a single string, so that sequences of different lengths
  // follow each other directly, which the loop's one-character strings do not show.
  EXPECT_EQ(coll::decode_bytes(CharSet::GB18030, coll::encode_text(all, CharSet::GB18030).value()).value(), all);
}

TEST(CodecTables, SupplementaryScalarsRoundTripThroughGb18030AndUtf16) {
  std::string all;
  for (char32_t c = 0x10000; c <= 0x10FFFF; ++c) put_utf8(all, c);
  const std::string gb = coll::encode_text(all, CharSet::GB18030).value();
  // There are 0x100000 supplementary characters, and each takes exactly four bytes.
  EXPECT_EQ(gb.size(), 4u * 0x100000);
  EXPECT_EQ(show(gb.substr(0, 4)), show(hex("90 30 81 30")));
  // Compares to a bool so that a mismatch does not print megabytes of text.
  EXPECT_EQ(coll::decode_bytes(CharSet::GB18030, gb).value() == all, true);
  for (CharSet c : {CharSet::UTF_16BE, CharSet::UTF_16LE}) {
    SCOPED_TRACE(charset_variant(c));
    EXPECT_TRUE(coll::decode_bytes(c, coll::encode_text(all, c).value()).value() == all);
  }
}

TEST(CodecTables, EveryBmpScalarRoundTripsThroughUtf16) {
  std::string all;
  std::string be;
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    put_utf8(all, c);
    // The expected bytes are written by hand for big-endian only. Little-endian is checked just by
    // its round trip below, which would not notice a mistake made alike in both directions; the
    // rows of EncodeEdges pin its byte order.
    be += static_cast<char>(c >> 8);
    be += static_cast<char>(c & 0xFF);
  }
  EXPECT_TRUE(coll::encode_text(all, CharSet::UTF_16BE).value() == be);
  EXPECT_TRUE(coll::decode_bytes(CharSet::UTF_16BE, be).value() == all);
  EXPECT_TRUE(coll::decode_bytes(CharSet::UTF_16LE, coll::encode_text(all, CharSet::UTF_16LE).value()).value() == all);
  for (std::uint32_t u = 0xD800; u <= 0xDFFF; ++u) {
    SCOPED_TRACE(u);
    const std::string unit{static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
    ASSERT_FALSE(coll::decode_bytes(CharSet::UTF_16BE, "\x00\x41" + unit + std::string("\x00\x41", 2)).has_value());
  }
}

// Every Big5 pointer decodes to its entry or fails; every character of the
// index encodes to its lowest pointer of at least 5024 (the higher one for
// U+5341 and U+5345), or is refused when it has none.
TEST(CodecTables, Big5PointersBothWays) {
  std::map<std::string, std::vector<std::uint32_t>> pointers;
  for (std::uint32_t p = 0; p < tables::kBig5Pointers; ++p) {
    SCOPED_TRACE(p);
    const std::uint32_t v = tables::kBig5Utf8[p];
    const auto got = coll::decode_bytes(CharSet::BIG5_2003, big5_pair(p));
    // A zero entry marks a cell without a character, so its pair must be refused and not decode to
    // nothing.
    if (v == 0) {
      ASSERT_EQ(got.error(), kInvalid);
      continue;
    }
    ASSERT_EQ(got.value(), unpack(v));
    // Pointers arrive in ascending order, so front and back of each list are its lowest and
    // highest, which the second loop relies on.
    pointers[unpack(v)].push_back(p);
  }
  std::size_t refused = 0, hong_kong_saved = 0;
  for (const auto& [text, ps] : pointers) {
    SCOPED_TRACE(show(text));
    std::vector<std::uint32_t> high;
    for (std::uint32_t p : ps)
      if (p >= 5024) high.push_back(p);
    const auto got = coll::encode_text(text, CharSet::BIG5_2003);
    const char32_t c = first_code_point(text);
    // When the text is longer than its first character it is one of the four letter-and-mark
    // pairs. The encoder works on single characters and refuses such a text, since its base letter
    // has no pointer.
    if (high.empty() || text != u8({c})) {  // no pointer it may write, or a pair
      ASSERT_EQ(got.error(), kUnrepresentable);
      ++refused;
      continue;
    }
    // The two exceptions take their highest pointer: U+5341 becomes A4 51 and U+5345 becomes A4
    // CA.
    const std::uint32_t want = (c == 0x5341 || c == 0x5345) ? high.back() : high.front();
    // Counts characters that also have a cell below 5024 but are still written, through their
    // higher one.
    if (ps.front() < 5024) ++hong_kong_saved;
    ASSERT_EQ(show(got.value()), show(big5_pair(want)));
  }
  EXPECT_EQ(hong_kong_saved, 57u);
  EXPECT_GT(refused, 0u);
}

// ---------------------------------------------------------------- UTF-8 checks

// The lossy reading written straight from the rules, as an oracle.
std::string reference_lossy(std::string_view s, bool* valid) {
  std::string out;
  *valid = true;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    int need = -1;
    // The bounds apply to the second byte only. They shut out overlong forms after E0 and F0,
    // surrogates after ED and values above U+10FFFF after F4; later bytes take the full range 80
    // to BF. A lead matched by no branch keeps need at -1 and is replaced alone.
    unsigned lo = 0x80, hi = 0xBF;
    if (b < 0x80) need = 0;
    else if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, lo = 0xA0;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
    else if (b == 0xED) need = 2, hi = 0x9F;
    else if (b == 0xF0) need = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else if (b == 0xF4) need = 3, hi = 0x8F;
    if (need < 0) {
      out += u8({0xFFFD});
      *valid = false;
      ++i;
      continue;
    }
    std::size_t k = 1;
    bool whole = true;
    for (; k <= static_cast<std::size_t>(need); ++k) {
      if (i + k >= s.size()) {
        whole = false;
        break;
      }
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) {
        whole = false;
        break;
      }
    }
    if (whole) {
      out += s.substr(i, k);
    } else {
      out += u8({0xFFFD});
      *valid = false;
    }
    // k is the number of bytes accepted, lead included, so the byte that broke the sequence is
    // read again as a possible lead. For E4 B8 41 the loop stops at k = 2, one U+FFFD is written,
    // and 41 then comes out as "A". A whole sequence leaves the loop with k = need + 1 and is
    // skipped entirely.
    i += k;
  }
  return out;
}

// Holds the validators, both lossy converters and the strict decoder to one oracle. Valid input
// must also pass the lossy converters unchanged, since the oracle copies whole sequences as they
// are.
void check_utf8(const std::string& s) {
  bool valid = false;
  const std::string want = reference_lossy(s, &valid);
  ASSERT_EQ(utf8::check(s).has_value(), valid) << show(s);
  // The AVX2 routine may be called directly only where the processor has these instructions;
  // elsewhere its comparison is skipped.
  if (utf8::detail::cpu_has_avx2()) {
    ASSERT_EQ(utf8::detail::is_valid_avx2(s), valid) << show(s);
  }
  ASSERT_EQ(codec::utf8_lossy(s), want) << show(s);
  ASSERT_EQ(codec::detail::utf8_lossy_portable(s), want) << show(s);
  ASSERT_EQ(codec::decode_utf8(s).has_value(), valid) << show(s);
}

// Short sequences at the edges of the validator's 32- and 64-byte blocks.
TEST(CodecUtf8, SequencesAtBlockEdges) {
  const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                       0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  // The offsets place the three bytes just before, across and at the start of the 32- and 64-byte
  // borders, and close to the one at 96. At 31, for example, the first byte ends one block and the
  // other two open the next.
  for (std::size_t at : {0u, 29u, 30u, 31u, 32u, 61u, 62u, 63u, 64u, 93u, 95u}) {
    for (unsigned char a : interesting) {
      for (unsigned char b : interesting) {
        for (unsigned char c : interesting) {
          std::string s(at, 'x');
          s += static_cast<char>(a);
          s += static_cast<char>(b);
          s += static_cast<char>(c);
          check_utf8(s);
          // Each triple is tried in three settings: at the very end of the input, with one more
          // continuation byte that may complete or break it, and followed by 40 ASCII bytes, more
          // than a 32-byte block, so that the fault is no longer in the tail.
          s += static_cast<char>(0xBF);
          check_utf8(s);
          s += std::string(40, 'y');
          check_utf8(s);
        }
      }
    }
  }
}

TEST(CodecUtf8, RandomMixesAgainstTheRules) {
  // The seed is fixed and the raw generator output is used without a distribution, so a failing
  // round comes back the same on each run.
  std::mt19937 rng(12345);
  // The last two pieces are U+D7FF and U+E000, the valid neighbours of the surrogate range.
  const std::string pieces[] = {"a", "~", u8({0xE9}), u8({0x4E2D}), u8({0x1F600}), u8({0xFFFD}), u8({0x10FFFF}),
                                hex("ED 9F BF"), hex("EE 80 80")};
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const int len = static_cast<int>(rng() % 200);
    for (int i = 0; i < len; ++i) {
      // About one step in sixteen adds a random byte. Short strings thus often stay valid, while
      // long ones mostly carry a few isolated faults between good sequences.
      if (rng() % 16 == 0) s += static_cast<char>(rng() & 0xFF);
      else s += pieces[rng() % std::size(pieces)];
    }
    check_utf8(s);
  }
}

// Decoded text re-encodes to the same bytes where the charset round-trips.
TEST(Codec, RandomTextRoundTripsThroughEveryCharset) {
  std::mt19937 rng(777);
  std::vector<std::string> hz_chars;
  // These bounds select the characters HZ can write. GBK and GB18030 have two-byte pointers for
  // them as well, and UTF-8 and UTF-16 take any character, so of the charsets tried only Big5 may
  // refuse the text.
  for (std::uint32_t p = 6080; p < 23750; ++p)
    if (p % 190 >= 96) hz_chars.push_back(gb_text(p));
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int len = static_cast<int>(rng() % 100);
    // The ASCII part runs from 20 to 7E and so includes "~", which HZ has to double and which also
    // forces it out of a two-byte run.
    for (int i = 0; i < len; ++i) text += rng() % 3 == 0 ? std::string(1, static_cast<char>(0x20 + rng() % 0x5F))
                                                         : hz_chars[rng() % hz_chars.size()];
    for (CharSet c : kAll) {
      SCOPED_TRACE(std::string(charset_variant(c)) + " " + show(text));
      const auto bytes = coll::encode_text(text, c);
      if (c == CharSet::BIG5_2003 && !bytes) continue;  // simplified characters are not in Big5
      ASSERT_TRUE(bytes.has_value());
      ASSERT_EQ(coll::decode_bytes(c, *bytes).value(), text);
    }
  }
}

}  // namespace
}  // namespace kelmo

namespace kelmo {
namespace {

// Reads every input in pieces for as long as it lives.
class InPieces {
 public:
  // The piece size is a setting outside this object, and 0 turns it off again. The destructor
  // restores it even when an ASSERT leaves the test early. Copying is disabled because the end of
  // a copy would switch the setting off while the first object still needs it.
  explicit InPieces(std::size_t piece) { codec::detail::read_in_pieces(piece); }
  ~InPieces() { codec::detail::read_in_pieces(0); }
  InPieces(const InPieces&) = delete;
  InPieces& operator=(const InPieces&) = delete;
};

std::string show_result(const codec::Result<std::string>& r) {
  // The prefix keeps a success and a failure from looking equal, and the error code goes in as a
  // number, so one string comparison covers both the output and the kind of error.
  return r ? "ok " + show(*r) : "error " + std::to_string(static_cast<int>(r.error()));
}

// Where memory is short the input is read in pieces cut where the codec may
// start afresh: the output and the first error must be the whole's, for
// pieces down to a byte (every cut the codec allows) and inputs that put
// every kind of sequence and fault next to a cut.
TEST(CodecPieces, ReadInPiecesGivesWhatTheWholeGives) {
  using Codec = codec::Result<std::string> (*)(std::string_view);
  struct Named {
    const char* name;
    Codec f;
  };
  // The names pair each decoder with its encoder further down. GBK has no decoder of its own in
  // this list; its output goes to gb18030.
  const Named decoders[] = {{"utf8", codec::decode_utf8},       {"utf16be", codec::decode_utf16be},
                            {"utf16le", codec::decode_utf16le}, {"gb18030", codec::decode_gb18030},
                            {"hz", codec::decode_hz},           {"big5", codec::decode_big5}};
  const Named encoders[] = {{"utf8", codec::encode_utf8},       {"utf16be", codec::encode_utf16be},
                            {"utf16le", codec::encode_utf16le}, {"gb18030", codec::encode_gb18030},
                            {"gbk", codec::encode_gbk},         {"hz", codec::encode_hz},
                            {"big5", codec::encode_big5}};
  std::mt19937 rng(4242);
  // Bytes that start, continue, end or break sequences somewhere.
  const unsigned char bytes[] = {0x00, 0x0A, 0x20, 0x2F, 0x30, 0x39, 0x3A, 0x3F, 0x40, 0x41, 0x7B, 0x7D,
                                 0x7E, 0x80, 0x81, 0x8F, 0xA1, 0xA4, 0xAD, 0xB8, 0xC3, 0xD0, 0xD6, 0xD8,
                                 0xDB, 0xDC, 0xE4, 0xED, 0xF0, 0xF4, 0xFE, 0xFF};
  // Characters of every width, and the ASCII that the decoders cut at.
  const std::string chars[] = {"a", "\n", " ", "7", "@", "~", "~{", "~}", u8({0xE9}), u8({0x20AC}), u8({0x4E2D}),
                               u8({0x3000}), u8({0x00CA, 0x0304}), u8({0xE5E5}), u8({0x1F600}), u8({0x10FFFF})};
  for (int round = 0; round < 3000; ++round) {
    std::string raw;
    std::string text;
    const int len = static_cast<int>(rng() % 40);
    // Builds two inputs side by side: raw is arbitrary bytes, mostly faulty for the decoders, and
    // text is valid UTF-8 for the encoders.
    for (int i = 0; i < len; ++i) {
      raw += static_cast<char>(bytes[rng() % std::size(bytes)]);
      text += chars[rng() % std::size(chars)];
    }
    // The pointers refer to the two arrays above, which outlive the rounds.
    std::vector<std::pair<const Named*, std::string>> cases;
    for (const Named& d : decoders) cases.emplace_back(&d, raw);
    for (const Named& e : encoders) {
      cases.emplace_back(&e, text);
      // Valid input of each decoder: the text it reads back.
      auto encoded = e.f(text);
      // A refusal is normal here, for instance U+1F600 in GBK. It leaves no encoded bytes to feed
      // a decoder, but the refusal itself is still compared, as the case was added before.
      if (!encoded) continue;
      for (const Named& d : decoders) {
        if (std::string_view(d.name) == e.name || (std::string_view(d.name) == "gb18030" && std::string_view(e.name) == "gbk")) {
          cases.emplace_back(&d, *encoded);
        }
      }
    }
    for (const auto& [codec_fn, input] : cases) {
      // Must be computed before an InPieces exists, or the reference would be read in pieces as
      // well.
      const auto whole = codec_fn->f(input);
      for (std::size_t piece : {1u, 2u, 3u, 5u, 8u}) {
        SCOPED_TRACE(std::string(codec_fn->name) + " in pieces of " + std::to_string(piece) + ": " + show(input));
        // The guard needs a name: an unnamed temporary would end at once and the call below would
        // read the input whole.
        InPieces in_pieces(piece);
        ASSERT_EQ(show_result(codec_fn->f(input)), show_result(whole));
      }
    }
    // Raw bytes followed by valid text put faults, good sequences and the seam between them near
    // the cuts. Both lossy converters are held to this one result, which is taken with pieces
    // switched off.
    const std::string lossy = codec::utf8_lossy(raw + text);
    for (std::size_t piece : {1u, 3u}) {
      SCOPED_TRACE("lossy in pieces of " + std::to_string(piece) + ": " + show(raw + text));
      InPieces in_pieces(piece);
      ASSERT_EQ(show(codec::utf8_lossy(raw + text)), show(lossy));
      ASSERT_EQ(show(codec::detail::utf8_lossy_portable(raw + text)), show(lossy));
    }
  }
}

}  // namespace
}  // namespace kelmo

// Strict charset codecs: UTF-8, UTF-16BE/LE, GB18030 (which also reads GBK),
// the GBK encoder, HZ (RFC 1843) and Big5 (index big5 with the Hong Kong
// extensions). Text is UTF-8 in std::string. Every decoder and encoder runs
// over the whole input at once and either gives the whole result or fails;
// nothing partial is returned. Where the buffer for the worst case cannot be
// had, the input is read in pieces, so that the result needs little more
// than its own size; when even that cannot be had, std::bad_alloc leaves, as
// from any allocation. The index tables are constant data generated into
// codec_tables.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kelmo::codec {

enum class Error : std::uint8_t {
  kInvalid,          // a malformed byte sequence
  kIncomplete,       // a sequence left unfinished at the end of the input
  kUnrepresentable,  // a character the charset has no code for (or text that is not UTF-8)
  kGbkExtension,     // a character GBK has no two-byte code for
};

template <class T>
using Result = std::expected<T, Error>;

/// Decoders: bytes in the charset to UTF-8 text. No byte-order mark is sought
/// or removed.
[[nodiscard]] Result<std::string> decode_utf8(std::string_view bytes);
[[nodiscard]] Result<std::string> decode_utf16be(std::string_view bytes);
[[nodiscard]] Result<std::string> decode_utf16le(std::string_view bytes);
/// The GB18030 decoder, also the reader of GBK.
[[nodiscard]] Result<std::string> decode_gb18030(std::string_view bytes);
[[nodiscard]] Result<std::string> decode_hz(std::string_view bytes);
[[nodiscard]] Result<std::string> decode_big5(std::string_view bytes);

/// Encoders: UTF-8 text to bytes in the charset. Input that is not valid
/// UTF-8 fails with kUnrepresentable. No byte-order mark is written.
[[nodiscard]] Result<std::string> encode_utf8(std::string_view text);
[[nodiscard]] Result<std::string> encode_utf16be(std::string_view text);
[[nodiscard]] Result<std::string> encode_utf16le(std::string_view text);
/// Refuses U+E5E5, whose four-byte form would read back as another character.
[[nodiscard]] Result<std::string> encode_gb18030(std::string_view text);
/// Two-byte codes of GB18030 only, and U+20AC as the single byte 0x80.
[[nodiscard]] Result<std::string> encode_gbk(std::string_view text);
/// GBK bytes A1-FD A1-FE only (the FE row would put "~" in the output). An
/// output left in GB mode is not closed.
[[nodiscard]] Result<std::string> encode_hz(std::string_view text);
/// Lowest pointer of at least 5024 in index big5; U+5341 and U+5345 take their
/// higher one (A4 51, A4 CA).
[[nodiscard]] Result<std::string> encode_big5(std::string_view text);

/// The bytes read as UTF-8, with one U+FFFD for each maximal subpart of an
/// ill-formed sequence. Well-formed input comes back unchanged.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

namespace detail {
// The lossy reading without AVX2 (utf8_lossy takes AVX2 where it can),
// exposed so tests can hold the two against each other.
[[nodiscard]] std::string utf8_lossy_portable(std::string_view bytes);
// For tests: with a size other than 0, every codec whose input can be cut
// reads it in pieces of about that many bytes, as it does when the buffer
// for the worst case cannot be had; 0 restores the usual way.
void read_in_pieces(std::size_t piece);
}  // namespace detail

// The generated index tables (codec_tables.cpp). A "packed" entry holds the
// UTF-8 bytes of its character(s), the first byte in the lowest 8 bits.
namespace tables {

inline constexpr std::size_t kGbPointers = 23940;     // two-byte pointers, all assigned
inline constexpr std::size_t kGbRanges = 207;         // index gb18030 ranges
inline constexpr std::uint32_t kGbFourBmpEnd = 39420;  // four-byte pointers read from the ranges
inline constexpr std::size_t kBig5Pointers = 19782;   // pointers 0..19781 (942 and up assigned)
inline constexpr std::size_t kBig5Pages = 0x300;      // backward pages of 256 code points

struct GbRange {
  std::uint32_t pointer;
  std::uint32_t code_point;
};

/// Two-byte pointer -> packed UTF-8 (two or three bytes), its length in the top byte.
extern const std::array<std::uint32_t, kGbPointers> kGbUtf8;
/// (four-byte pointer, code point) starts, ascending; the last is (189000, U+10000).
extern const std::array<GbRange, kGbRanges> kGbRangeTable;
/// BMP code point -> encoder value: below kGbPointers the lowest two-byte
/// pointer; below 0xFFFF, kGbPointers + the four-byte pointer; 0xFFFF none.
inline constexpr std::uint16_t kGbNone = 0xFFFF;
extern const std::array<std::uint16_t, 0x10000> kGbEncode;
/// Big5 pointer -> packed UTF-8 of its character or pair; 0 when unassigned.
extern const std::array<std::uint32_t, kBig5Pointers> kBig5Utf8;
/// Code point >> 8 -> block; block[code point & 0xFF] is the encoder's
/// pointer, 0 for none (block 0 is empty).
extern const std::array<std::uint16_t, kBig5Pages> kBig5EncodePage;
extern const std::uint16_t kBig5EncodeBlock[][256];

}  // namespace tables

}  // namespace kelmo::codec

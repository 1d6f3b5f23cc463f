// UTF-8 as the whole program reads it: well-formed means the table of
// well-formed byte sequences in the Unicode Standard (chapter 3), kept once
// here as a table of lead bytes. One scalar checker gives where the bytes
// stop being well-formed and how long the fault is; the yes/no check takes
// the AVX2 validator (utf8_avx2.cpp) where the CPU has it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kelmo::utf8 {

/// Where bytes stop being well-formed UTF-8.
struct Utf8Error {
  std::size_t valid_up_to = 0;  // length of the well-formed prefix
  /// Bytes of the maximal ill-formed subpart at valid_up_to (1 to 3);
  /// nullopt when the input ends inside a sequence that was right so far.
  std::optional<std::size_t> error_len;
};

/// The checker: nothing, or where and how the bytes fail.
[[nodiscard]] std::expected<void, Utf8Error> check(std::string_view bytes);
/// Whether the bytes are well-formed UTF-8 (AVX2 where the CPU has it).
[[nodiscard]] bool is_valid(std::string_view bytes);

struct Lead {
  std::uint8_t need;  // continuation bytes after the lead; 0xFF for a byte that is no lead
  std::uint8_t lo;    // range of the first continuation byte
  std::uint8_t hi;
};

inline constexpr std::array<Lead, 256> kLeads = [] {
  std::array<Lead, 256> t{};
  for (int b = 0; b < 256; ++b) {
    Lead l{0xFF, 0x80, 0xBF};
    if (b < 0x80) l.need = 0;
    else if (b >= 0xC2 && b <= 0xDF) l.need = 1;
    else if (b >= 0xE0 && b <= 0xEF) l.need = 2;
    else if (b >= 0xF0 && b <= 0xF4) l.need = 3;
    if (b == 0xE0) l.lo = 0xA0;
    if (b == 0xED) l.hi = 0x9F;
    if (b == 0xF0) l.lo = 0x90;
    if (b == 0xF4) l.hi = 0x8F;
    t[static_cast<std::size_t>(b)] = l;
  }
  return t;
}();

struct Step {
  std::size_t length;  // bytes of the well-formed sequence, or of the maximal ill-formed subpart
  bool valid;
  bool at_end;  // ill-formed only because the input ended
};

/// The sequence at p (with avail >= 1 bytes left), by the ranges of the
/// Unicode Standard's table of well-formed UTF-8.
inline Step step(const std::uint8_t* p, std::size_t avail) {
  const Lead lead = kLeads[p[0]];
  if (lead.need == 0) return {1, true, false};
  if (lead.need == 0xFF) return {1, false, false};
  std::size_t k = 1;
  for (; k <= lead.need; ++k) {
    if (k == avail) return {k, false, true};
    const std::uint8_t c = p[k];
    const bool ok = k == 1 ? (c >= lead.lo && c <= lead.hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return {k, false, false};
  }
  return {k, true, false};
}

/// Reads one character of more than one byte at s[i] from text already known
/// to be well-formed, and moves i past it.
inline char32_t next_valid(const std::uint8_t* s, std::size_t& i) {
  const std::uint32_t b = s[i];
  if (b < 0xE0) {
    const char32_t c = ((b & 0x1F) << 6) | (s[i + 1] & 0x3Fu);
    i += 2;
    return c;
  }
  if (b < 0xF0) {
    const char32_t c = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
    i += 3;
    return c;
  }
  const char32_t c = ((b & 0x07) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
  i += 4;
  return c;
}

/// Decodes one well-formed UTF-8 sequence at s[pos]; returns its length, or 0
/// when the bytes there are not a whole well-formed sequence.
std::size_t decode_char(std::string_view s, std::size_t pos, char32_t& out);

/// Writes the UTF-8 form of a scalar value and returns the end.
inline char* write_char(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

/// Appends the UTF-8 form of a scalar value.
void append_char(std::string& out, char32_t c);

namespace detail {
// The validator behind is_valid where the CPU has AVX2, exposed so tests can
// hold it against check.
[[nodiscard]] bool is_valid_avx2(std::string_view bytes);  // only where the CPU has AVX2
[[nodiscard]] bool cpu_has_avx2();
/// The lossy reading of s[0, n) (one U+FFFD for each maximal ill-formed
/// subpart) written at out, with AVX2; returns the end. The result is at most
/// 3 * n bytes, and up to 16 bytes past its end may be overwritten.
char* lossy_avx2(const std::uint8_t* s, std::size_t n, char* out);
}  // namespace detail

}  // namespace kelmo::utf8

// The UTF codecs: UTF-8 checked and copied, UTF-16 in either byte order,
// and the lossy reading of UTF-8 (its AVX2 kernel is in utf8_avx2.cpp).
#include "platform/codec.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/codec_internal.h"
#include "platform/utf8.h"

namespace kelmo::codec {

using namespace internal;

namespace {

// Packed with the first byte lowest: EF BF BD is U+FFFD in UTF-8.
constexpr std::uint32_t kReplacementPacked = 0xBDBFEF;  // U+FFFD

// ---------------------------------------------------------------- UTF-8

/// The error of bytes that are known to be ill-formed.
Error utf8_error(std::string_view bytes) {
  // Checks again for the details. An error without a length is reported as kIncomplete and
  // anything else as kInvalid, so call this only after is_valid has failed.
  const auto checked = utf8::check(bytes);
  return !checked && !checked.error().error_len ? Error::kIncomplete : Error::kInvalid;
}

// The lambda has no failing path, and the result is dereferenced without a test.
std::string copy_of(std::string_view bytes) {
  // The copy is as large as a piece's output would be: nothing to cut.
  Result<std::string> out = build(bytes, {1}, nullptr, [](Bytes s, std::size_t n, char* o) {
    std::memcpy(o, s, n);
    return o + n;
  });
  return std::move(*out);
}

}  // namespace

Result<std::string> decode_utf8(std::string_view bytes) {
  if (!utf8::is_valid(bytes)) return std::unexpected(utf8_error(bytes));
  return copy_of(bytes);
}

Result<std::string> encode_utf8(std::string_view text) {
  // However the text is ill-formed, the error is kUnrepresentable; decode_utf8 tells a cut-off
  // sequence from a wrong one.
  if (!utf8::is_valid(text)) return std::unexpected(Error::kUnrepresentable);
  return copy_of(text);
}

namespace {

// The lossy reading, one sequence after the other.
char* lossy_portable(const std::uint8_t* s, std::size_t n, char* o) {
  std::size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      // Moves i and o itself, which is why the loop goes on without adding a step.
      copy_ascii_run(s, n, i, o);
      continue;
    }
    const utf8::Step step = utf8::step(s + i, n - i);
    if (step.valid) {
      std::memcpy(o, s + i, step.length);
      o += step.length;
    } else {
      o = put_packed(o, kReplacementPacked);
    }
    // One replacement stands for all step.length bytes of an ill-formed sequence.
    i += step.length;
  }
  return o;
}

}  // namespace

namespace detail {

void read_in_pieces(std::size_t piece) { forced_piece.store(piece, std::memory_order_relaxed); }

std::string utf8_lossy_portable(std::string_view bytes) {
  // The factor 3 covers the worst case: a lone bad byte such as 0xFF becomes the three bytes EF BF
  // BD.
  Result<std::string> out = build(bytes, {3}, utf8_sequence_end, [](Bytes s, std::size_t n, char* o) {
    return lossy_portable(s, n, o);
  });
  return std::move(*out);
}

}  // namespace detail

std::string utf8_lossy(std::string_view bytes) {
  if (utf8::is_valid(bytes)) return copy_of(bytes);
  Result<std::string> out = build(bytes, {3}, utf8_sequence_end, [](Bytes s, std::size_t n, char* o) {
    return utf8::detail::cpu_has_avx2() ? utf8::detail::lossy_avx2(s, n, o) : lossy_portable(s, n, o);
  });
  return std::move(*out);
}

// ---------------------------------------------------------------- UTF-16

namespace {

template <bool kBig>
inline std::uint32_t unit_at(const std::uint8_t* p) {
  // Built from single bytes, so neither the alignment of p nor the byte order of the machine
  // matters: D8 3D read as big-endian is 0xD83D.
  return kBig ? (std::uint32_t{p[0]} << 8) | p[1] : (std::uint32_t{p[1]} << 8) | p[0];
}

/// A unit, or a high surrogate with the unit after it.
template <bool kBig>
std::size_t utf16_sequence_end(const std::uint8_t* s, std::size_t i, std::size_t n) {
  // The mask matches 0xD800 to 0xDBFF. A single byte left at the end is not read as a unit and
  // counts as one.
  const std::size_t units = i + 2 <= n && (unit_at<kBig>(s + i) & 0xFC00) == 0xD800 ? 2 : 1;
  // Cut at n, as the second unit of a pair may be missing or only half there.
  return std::min(n, i + 2 * units);
}

template <bool kBig>
Result<std::string> decode_utf16(std::string_view bytes) {
  // Three bytes out for two in is the worst case: a unit from 0x0800 up takes three UTF-8 bytes,
  // while a surrogate pair turns four bytes into four.
  return build(bytes, {3, 2}, utf16_sequence_end<kBig>, [](Bytes s, std::size_t n, char* out) -> Result<char*> {
    // An odd last byte stays out of the loop, so unit_at can read two bytes each time. It is
    // reported after the loop, and an error found earlier wins.
    const std::size_t even = n & ~std::size_t{1};
    // A unit below 0x80 has these bits clear.
    const __m128i non_ascii = kBig ? _mm_set1_epi16(static_cast<short>(0x80FF)) : _mm_set1_epi16(static_cast<short>(0xFF80));
    std::size_t i = 0;
    while (i < even) {
      if (i + 16 <= even) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // All eight units must be ASCII; otherwise one character is decoded below and the block
        // test is tried again from there.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, non_ascii), _mm_setzero_si128())) == 0xFFFF) {
          // The load is little-endian: the bytes 00 41 arrive as 0x4100, and the shift makes them
          // 0x0041 for the pack.
          if (kBig) v = _mm_srli_epi16(v, 8);
          _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
          out += 8;
          i += 16;
          continue;
        }
      }
      const std::uint32_t u = unit_at<kBig>(s + i);
      i += 2;
      if (u < 0xD800 || u > 0xDFFF) {
        out = utf8::write_char(out, u);
        continue;
      }
      // A low surrogate with no high one before it.
      if (u > 0xDBFF) return std::unexpected(Error::kInvalid);
      if (i == even) return std::unexpected(Error::kIncomplete);
      const std::uint32_t low = unit_at<kBig>(s + i);
      if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(Error::kInvalid);
      i += 2;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      out = utf8::write_char(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
    }
    if (even != n) return std::unexpected(Error::kIncomplete);
    return out;
  });
}

template <bool kBig>
inline char* put_unit(char* out, std::uint32_t u) {
  out[kBig ? 0 : 1] = static_cast<char>(u >> 8);
  out[kBig ? 1 : 0] = static_cast<char>(u & 0xFF);
  return out + 2;
}

template <bool kBig>
struct Utf16Encoder {
  static constexpr bool kAsciiSame = false;
  static constexpr Error kRefusal = Error::kUnrepresentable;
  char* ascii(char* out, const std::uint8_t* in, std::size_t k) {
    std::size_t j = 0;
    for (; j + 16 <= k; j += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
      const __m128i z = _mm_setzero_si128();
      // Interleaving with zeros widens each byte to a unit: 0x41 becomes 00 41 in big-endian order
      // and 41 00 in little-endian.
      __m128i lo = kBig ? _mm_unpacklo_epi8(z, v) : _mm_unpacklo_epi8(v, z);
      __m128i hi = kBig ? _mm_unpackhi_epi8(z, v) : _mm_unpackhi_epi8(v, z);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), hi);
      out += 32;
    }
    for (; j < k; ++j) out = put_unit<kBig>(out, in[j]);
    return out;
  }
  char* put(char* out, char32_t c) {
    if (c < 0x10000) return put_unit<kBig>(out, c);
    // U+1F600 leaves 0xF600 after the subtraction: its upper bits 0x3D give D83D, its lower ten
    // bits 0x200 give DE00.
    out = put_unit<kBig>(out, 0xD800 + ((c - 0x10000) >> 10));
    return put_unit<kBig>(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
  }
};

}  // namespace

Result<std::string> decode_utf16be(std::string_view bytes) { return decode_utf16<true>(bytes); }
Result<std::string> decode_utf16le(std::string_view bytes) { return decode_utf16<false>(bytes); }
// ASCII sets the factor 2, one byte becoming two; longer UTF-8 sequences grow less or not at all.
Result<std::string> encode_utf16be(std::string_view text) { return encode_with(text, {2}, Utf16Encoder<true>{}); }
Result<std::string> encode_utf16le(std::string_view text) { return encode_with(text, {2}, Utf16Encoder<false>{}); }

}  // namespace kelmo::codec

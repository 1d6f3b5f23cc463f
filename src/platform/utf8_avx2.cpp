// The SIMD side of UTF-8, for CPUs with AVX2 (callers ask
// detail::cpu_has_avx2 first). The validator follows Keiser and Lemire's
// lookup method.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/utf8.h"

namespace kelmo::utf8 {
namespace {

// The AVX2 validator: each byte is checked against the one to three bytes
// before it with three 16-entry lookups (high and low nibble of the previous
// byte, high nibble of this one), whose AND is non-zero exactly where a
// two-byte pattern is illegal; the 3rd/4th-byte positions are checked apart.
//
// One bit for each illegal pair of bytes, written as "byte before, this byte":
constexpr std::uint8_t kTooShort = 1 << 0;   // 11______ 0_______ or 11______ 11______: a lead without its continuation
constexpr std::uint8_t kTooLong = 1 << 1;    // 0_______ 10______: a continuation after ASCII
constexpr std::uint8_t kOverlong3 = 1 << 2;  // 11100000 100_____: E0 80..9F, a code that fits in two bytes
constexpr std::uint8_t kTooLarge = 1 << 3;   // 11110100 1001____ / 101_____ and 11110101..11111111 1001____ /
                                             // 101_____: F4 90..BF and F5..FF 90..BF, above U+10FFFF
constexpr std::uint8_t kSurrogate = 1 << 4;  // 11101101 101_____: ED A0..BF, U+D800..U+DFFF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // 1100000_ 10______: C0 and C1, a code that fits in one byte
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // 11110101..11111111 1000____: F5..FF 80..8F, above U+10FFFF
// 11110000 1000____: F0 80..8F, a code that fits in three bytes. It can
// share its bit with kTooLarge1000, both being faults: byte_1_low sets the
// bit for a low nibble of 0 (F0) and of 5 and up (F5..FF) and leaves it out
// for F1..F4, which 80..8F may follow.
constexpr std::uint8_t kOverlong4 = 1 << 6;
// 10______ 10______: a continuation after a continuation, legal only as the
// third or fourth byte of a sequence (must23 below turns it around there).
constexpr std::uint8_t kTwoConts = 1 << 7;
// The patterns the high nibbles alone decide: every entry of byte_1_low lets them through.
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// _mm256_shuffle_epi8 looks bytes up within each 128-bit lane on its own, so
// a 16-entry table stands twice in a register, once for each lane.
#define KELMO_TWICE(...) __VA_ARGS__, __VA_ARGS__

struct Avx2State {
  __m256i prev_input;
  __m256i prev_incomplete;
  __m256i error;
};

template <int N>
[[gnu::target("avx2")]] inline __m256i prev_bytes(__m256i input, __m256i prev) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

[[gnu::target("avx2")]] inline void avx2_check_block(Avx2State& st, __m256i input) {
  if (_mm256_movemask_epi8(input) == 0) {
    st.error = _mm256_or_si256(st.error, st.prev_incomplete);
    st.prev_incomplete = _mm256_setzero_si256();
    st.prev_input = input;
    return;
  }
  const __m256i low_nibble = _mm256_set1_epi8(0x0F);
  const __m256i byte_1_high_table = _mm256_setr_epi8(KELMO_TWICE(
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts, kTwoConts,
      kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
      static_cast<char>(kTooShort | kTooLarge | kTooLarge1000 | kOverlong4)));
  const __m256i byte_1_low_table = _mm256_setr_epi8(KELMO_TWICE(
      static_cast<char>(kCarry | kOverlong3 | kOverlong2 | kOverlong4), static_cast<char>(kCarry | kOverlong2),
      static_cast<char>(kCarry), static_cast<char>(kCarry), static_cast<char>(kCarry | kTooLarge),
      static_cast<char>(kCarry | kTooLarge | kTooLarge1000), static_cast<char>(kCarry | kTooLarge | kTooLarge1000),
      static_cast<char>(kCarry | kTooLarge | kTooLarge1000), static_cast<char>(kCarry | kTooLarge | kTooLarge1000),
      static_cast<char>(kCarry | kTooLarge | kTooLarge1000), static_cast<char>(kCarry | kTooLarge | kTooLarge1000),
      static_cast<char>(kCarry | kTooLarge | kTooLarge1000), static_cast<char>(kCarry | kTooLarge | kTooLarge1000),
      static_cast<char>(kCarry | kTooLarge | kTooLarge1000 | kSurrogate),
      static_cast<char>(kCarry | kTooLarge | kTooLarge1000), static_cast<char>(kCarry | kTooLarge | kTooLarge1000)));
  const __m256i byte_2_high_table = _mm256_setr_epi8(KELMO_TWICE(
      kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
      static_cast<char>(kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4),
      static_cast<char>(kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge),
      static_cast<char>(kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge),
      static_cast<char>(kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge), kTooShort, kTooShort,
      kTooShort, kTooShort));

  const __m256i prev1 = prev_bytes<1>(input, st.prev_input);
  const __m256i byte_1_high =
      _mm256_shuffle_epi8(byte_1_high_table, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low_nibble));
  const __m256i byte_1_low = _mm256_shuffle_epi8(byte_1_low_table, _mm256_and_si256(prev1, low_nibble));
  const __m256i byte_2_high =
      _mm256_shuffle_epi8(byte_2_high_table, _mm256_and_si256(_mm256_srli_epi16(input, 4), low_nibble));
  const __m256i special = _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);

  const __m256i prev2 = prev_bytes<2>(input, st.prev_input);
  const __m256i prev3 = prev_bytes<3>(input, st.prev_input);
  // The high bit is left set where the byte two back is 1110____ or
  // 1111____ (this is the third byte of its sequence) or the byte three back
  // is 1111____ (the fourth): there, and only there, 10______ 10______ is due.
  const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i must23 =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  st.error = _mm256_or_si256(st.error, _mm256_xor_si256(must23, special));

  // A lead in the last three bytes that needs more bytes than are left:
  // 1111____ in the third from last, 111_____ in the second from last,
  // 11______ in the last (each byte above its limit survives the subtraction).
  const __m256i max_value = _mm256_setr_epi8(
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
      -1, -1, static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  st.prev_incomplete = _mm256_subs_epu8(input, max_value);
  st.prev_input = input;
}

#undef KELMO_TWICE

// The lossy reading 32 bytes at a time. What becomes of a byte depends only
// on the three bytes before and after it, since a byte that is no
// continuation byte always starts a new sequence or ill-formed part: such a
// byte stays when its whole sequence is well-formed and becomes U+FFFD
// otherwise; a continuation byte stays in a well-formed sequence, vanishes
// in an ill-formed part its lead accepted, and becomes U+FFFD when no lead
// accepted it.
[[gnu::target("avx2")]] inline __m256i load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[gnu::target("avx2")]] inline __m256i in_range(__m256i x, std::uint8_t lo, std::uint8_t hi) {
  const __m256i above = _mm256_cmpeq_epi8(_mm256_max_epu8(x, _mm256_set1_epi8(static_cast<char>(lo))), x);
  const __m256i below = _mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(static_cast<char>(hi))), x);
  return _mm256_and_si256(above, below);
}

/// Where x is 10______, a continuation byte.
[[gnu::target("avx2")]] inline __m256i is_cont(__m256i x) {
  return _mm256_cmpeq_epi8(_mm256_and_si256(x, _mm256_set1_epi8(static_cast<char>(0xC0))),
                           _mm256_set1_epi8(static_cast<char>(0x80)));
}

/// Where lead a is a lead byte and b fits as its first continuation byte.
[[gnu::target("avx2")]] inline __m256i second_fits(__m256i a, __m256i b) {
  // 80..BF, narrowed for four leads: E0 takes A0..BF (lo + 0x20), F0 takes
  // 90..BF (lo + 0x10), ED takes 80..9F (hi - 0x20), F4 takes 80..8F (hi - 0x30).
  const __m256i e0 = _mm256_cmpeq_epi8(a, _mm256_set1_epi8(static_cast<char>(0xE0)));
  const __m256i ed = _mm256_cmpeq_epi8(a, _mm256_set1_epi8(static_cast<char>(0xED)));
  const __m256i f0 = _mm256_cmpeq_epi8(a, _mm256_set1_epi8(static_cast<char>(0xF0)));
  const __m256i f4 = _mm256_cmpeq_epi8(a, _mm256_set1_epi8(static_cast<char>(0xF4)));
  const __m256i lo = _mm256_or_si256(_mm256_set1_epi8(static_cast<char>(0x80)),
                                     _mm256_or_si256(_mm256_and_si256(e0, _mm256_set1_epi8(0x20)),
                                                     _mm256_and_si256(f0, _mm256_set1_epi8(0x10))));
  const __m256i hi = _mm256_andnot_si256(_mm256_or_si256(_mm256_and_si256(ed, _mm256_set1_epi8(0x20)),
                                                         _mm256_and_si256(f4, _mm256_set1_epi8(0x30))),
                                         _mm256_set1_epi8(static_cast<char>(0xBF)));
  const __m256i fits = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(b, lo), b),
                                        _mm256_cmpeq_epi8(_mm256_min_epu8(b, hi), b));
  return _mm256_and_si256(fits, in_range(a, 0xC2, 0xF4));  // C2..F4: the lead bytes
}

/// Where a starts a well-formed sequence, b, c, d being the bytes after it.
[[gnu::target("avx2")]] inline __m256i starts_valid(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i ascii = _mm256_cmpgt_epi8(a, _mm256_set1_epi8(-1));  // 0_______, as a signed byte above -1
  const __m256i need1 = in_range(a, 0xC2, 0xDF);                      // two-byte leads
  const __m256i need2 = _mm256_and_si256(in_range(a, 0xE0, 0xEF), is_cont(c));  // three-byte leads
  const __m256i need3 =
      _mm256_and_si256(in_range(a, 0xF0, 0xF4), _mm256_and_si256(is_cont(c), is_cont(d)));  // four-byte leads
  const __m256i rest = _mm256_or_si256(need1, _mm256_or_si256(need2, need3));
  return _mm256_or_si256(ascii, _mm256_and_si256(second_fits(a, b), rest));
}

/// ctx[-3] to ctx[34] are readable; gives the masks of the bytes ctx[0..31]
/// that stay and of those that become U+FFFD.
[[gnu::target("avx2")]] inline void lossy_masks(const std::uint8_t* ctx, std::uint32_t& keep, std::uint32_t& replace) {
  const __m256i p3 = load32(ctx - 3), p2 = load32(ctx - 2), p1 = load32(ctx - 1), v = load32(ctx);
  const __m256i n1 = load32(ctx + 1), n2 = load32(ctx + 2), n3 = load32(ctx + 3);
  const __m256i cont = is_cont(v);
  // A continuation accepted by the lead one, two (E0..F4: three or four
  // bytes long) or three (F0..F4: four bytes long) bytes back.
  const __m256i by1 = second_fits(p1, v);
  const __m256i by2 = _mm256_and_si256(second_fits(p2, p1), in_range(p2, 0xE0, 0xF4));
  const __m256i by3 = _mm256_and_si256(_mm256_and_si256(second_fits(p3, p2), in_range(p3, 0xF0, 0xF4)), is_cont(p1));
  const __m256i accepted = _mm256_and_si256(cont, _mm256_or_si256(by1, _mm256_or_si256(by2, by3)));
  const __m256i owner_valid =
      _mm256_or_si256(_mm256_and_si256(by1, starts_valid(p1, v, n1, n2)),
                      _mm256_or_si256(_mm256_and_si256(by2, starts_valid(p2, p1, v, n1)),
                                      _mm256_and_si256(by3, starts_valid(p3, p2, p1, v))));
  const __m256i start_valid = _mm256_andnot_si256(cont, starts_valid(v, n1, n2, n3));
  const __m256i stays = _mm256_or_si256(start_valid, _mm256_and_si256(accepted, owner_valid));
  const __m256i start_bad = _mm256_andnot_si256(cont, _mm256_xor_si256(start_valid, _mm256_set1_epi8(-1)));
  const __m256i lone = _mm256_andnot_si256(accepted, cont);
  keep = static_cast<std::uint32_t>(_mm256_movemask_epi8(stays));
  replace = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(start_bad, lone)));
}

// For four bytes, by their keep bits (low nibble) and replace bits (high
// nibble): the shuffle of [b0 b1 b2 b3 EF BF BD] that writes them, and the
// number of bytes written.
struct alignas(16) Shuffle16 : std::array<std::uint8_t, 16> {};
constexpr std::array<Shuffle16, 256> kLossyShuffle = [] {
  std::array<Shuffle16, 256> t{};
  for (std::size_t code = 0; code < 256; ++code) {
    std::size_t at = 0;
    t[code].fill(0x80);
    for (std::uint8_t k = 0; k < 4; ++k) {
      if ((code >> k) & 1) {
        t[code][at++] = k;
      } else if ((code >> (4 + k)) & 1) {
        t[code][at++] = 4;
        t[code][at++] = 5;
        t[code][at++] = 6;
      }
    }
  }
  return t;
}();
constexpr std::array<std::uint8_t, 256> kLossyLength = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t code = 0; code < 256; ++code)
    for (std::size_t k = 0; k < 4; ++k)
      t[code] = static_cast<std::uint8_t>(t[code] + (((code >> k) & 1) ? 1 : ((code >> (4 + k)) & 1) ? 3 : 0));
  return t;
}();

}  // namespace

namespace detail {

[[gnu::target("avx2")]] bool is_valid_avx2(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  Avx2State st{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
      st.error = _mm256_or_si256(st.error, st.prev_incomplete);
      st.prev_incomplete = _mm256_setzero_si256();
      st.prev_input = b;
      continue;
    }
    avx2_check_block(st, a);
    avx2_check_block(st, b);
    if (!_mm256_testz_si256(st.error, st.error)) return false;
  }
  for (; i < n; i += 32) {
    alignas(32) std::uint8_t tail[32] = {};
    std::memcpy(tail, s + i, std::min<std::size_t>(32, n - i));
    avx2_check_block(st, _mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
  }
  st.error = _mm256_or_si256(st.error, st.prev_incomplete);
  return _mm256_testz_si256(st.error, st.error) != 0;
}

[[gnu::target("avx2")]] char* lossy_avx2(const std::uint8_t* s, std::size_t n, char* o) {
  // A block near either end of the input is read from a copy: lossy_masks
  // reads from 3 bytes before the block (ctx - 3) to 3 bytes after it (its
  // last load, at ctx + 3, ends at ctx[34]), so the copy holds those 3 bytes,
  // the block's 32 and the 3 after it.
  alignas(32) std::uint8_t edge[3 + 32 + 3];
  for (std::size_t i = 0; i < n; i += 32) {
    const std::size_t len = std::min<std::size_t>(32, n - i);
    const std::uint8_t* ctx = s + i;
    if (i < 3 || n - i < 35) {  // pad with NUL, which neither continues nor needs a sequence
      std::memset(edge, 0, sizeof edge);
      const std::size_t from = i < 3 ? 0 : i - 3;
      std::memcpy(edge + 3 - (i - from), s + from, std::min(n, i + 35) - from);
      ctx = edge + 3;
    }
    std::uint32_t keep, replace;
    lossy_masks(ctx, keep, replace);
    if (keep == 0xFFFFFFFF) {
      std::memcpy(o, ctx, len);
      o += len;
      continue;
    }
    if (len < 32) {
      keep &= (1u << len) - 1;
      replace &= (1u << len) - 1;
    }
    // Four bytes at a time: one shuffle of the bytes and U+FFFD's three (EF BF BD).
    const __m128i replacement = _mm_setr_epi8(0, 0, 0, 0, static_cast<char>(0xEF), static_cast<char>(0xBF),
                                              static_cast<char>(0xBD), 0, 0, 0, 0, 0, 0, 0, 0, 0);
    for (std::size_t g = 0; g < len; g += 4) {
      std::uint32_t four;
      std::memcpy(&four, ctx + g, 4);
      const std::uint32_t code = ((keep >> g) & 0xF) | (((replace >> g) & 0xF) << 4);
      const __m128i source = _mm_or_si128(_mm_cvtsi32_si128(static_cast<int>(four)), replacement);
      const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kLossyShuffle[code].data()));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(source, shuffle));
      o += kLossyLength[code];
    }
  }
  return o;
}

}  // namespace detail

}  // namespace kelmo::utf8

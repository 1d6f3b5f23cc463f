// The SIMD side of UTF-8, for CPUs with AVX2 (callers ask
// detail::cpu_has_avx2 first). The validator follows Keiser and Lemire's
// lookup method.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/utf8.h"

namespace kelmo::utf8 {
namespace {

// The AVX2 validator: each byte is checked against the one to three bytes
// before it with three 16-entry lookups (high and low nibble of the previous
// byte, high nibble of this one), whose AND is non-zero exactly where a
// two-byte pattern is illegal; the 3rd/4th-byte positions are checked apart.
constexpr std::uint8_t kTooShort = 1 << 0;
constexpr std::uint8_t kTooLong = 1 << 1;
constexpr std::uint8_t kOverlong3 = 1 << 2;
constexpr std::uint8_t kTooLarge = 1 << 3;
constexpr std::uint8_t kSurrogate = 1 << 4;
constexpr std::uint8_t kOverlong2 = 1 << 5;
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6;
constexpr std::uint8_t kTwoConts = 1 << 7;
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

#define KELMO_REPEAT16(...) __VA_ARGS__, __VA_ARGS__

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
  const __m256i byte_1_high_table = _mm256_setr_epi8(KELMO_REPEAT16(
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts, kTwoConts,
      kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
      static_cast<char>(kTooShort | kTooLarge | kTooLarge1000 | kOverlong4)));
  const __m256i byte_1_low_table = _mm256_setr_epi8(KELMO_REPEAT16(
      static_cast<char>(kCarry | kOverlong3 | kOverlong2 | kOverlong4), static_cast<char>(kCarry | kOverlong2),
      static_cast<char>(kCarry), static_cast<char>(kCarry), static_cast<char>(kCarry | kTooLarge),
      static_cast<char>(kCarry | kTooLarge | kTooLarge1000), static_cast<char>(kCarry | kTooLarge | kTooLarge1000),
      static_cast<char>(kCarry | kTooLarge | kTooLarge1000), static_cast<char>(kCarry | kTooLarge | kTooLarge1000),
      static_cast<char>(kCarry | kTooLarge | kTooLarge1000), static_cast<char>(kCarry | kTooLarge | kTooLarge1000),
      static_cast<char>(kCarry | kTooLarge | kTooLarge1000), static_cast<char>(kCarry | kTooLarge | kTooLarge1000),
      static_cast<char>(kCarry | kTooLarge | kTooLarge1000 | kSurrogate),
      static_cast<char>(kCarry | kTooLarge | kTooLarge1000), static_cast<char>(kCarry | kTooLarge | kTooLarge1000)));
  const __m256i byte_2_high_table = _mm256_setr_epi8(KELMO_REPEAT16(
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
  const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i must23 =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  st.error = _mm256_or_si256(st.error, _mm256_xor_si256(must23, special));

  // A lead in the last three bytes that needs more bytes than are left.
  const __m256i max_value = _mm256_setr_epi8(
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
      -1, -1, static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  st.prev_incomplete = _mm256_subs_epu8(input, max_value);
  st.prev_input = input;
}

#undef KELMO_REPEAT16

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

}  // namespace detail

}  // namespace kelmo::utf8

// The charset codecs.
//
// How they go fast: every decoder copies runs of ASCII 16 bytes at a time
// (SSE2), looks a multi-byte code up in a constant table that already holds
// the character's UTF-8 bytes, and writes those with one 4-byte store; a
// single ASCII byte among Chinese characters stays in the pair loop. Each
// result is written into one buffer sized once for the worst case, whose
// untouched tail costs no memory, on huge pages when it is large. Where the
// address space for that buffer cannot be had (up to three times the input),
// the input is read twice in pieces cut between sequences: once to learn the
// size of the result, once to fill a buffer of just that size. The
// encoders check the whole text with the UTF-8 validator first (AVX2 when
// the CPU has it, after Keiser and Lemire's lookup method), then read it
// without further checks, runs of three-byte characters in a loop of their
// own. Branches the data decides at random (a trail byte's range, an
// ill-formed byte) are tables or arithmetic instead.
#include "platform/codec.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "platform/memory.h"
#include "platform/utf8.h"

namespace kelmo::codec {

namespace {

static_assert(std::endian::native == std::endian::little, "packed UTF-8 stores assume little-endian");

using tables::kBig5EncodeBlock;
using tables::kBig5EncodePage;
using tables::kBig5Utf8;
using tables::kGbEncode;
using tables::kGbNone;
using tables::kGbPointers;
using tables::kGbRangeTable;
using tables::kGbUtf8;

constexpr std::size_t kSlack = 32;  // room for the widest speculative store
constexpr std::uint32_t kReplacementPacked = 0xBDBFEF;  // U+FFFD
constexpr std::uint32_t kEuroPacked = 0xAC82E2;         // U+20AC
constexpr std::uint32_t kGbFourSupplementary = 189000;  // pointer of U+10000
constexpr std::uint32_t kGbFourEnd = 1237576;           // one past U+10FFFF
constexpr std::uint32_t kBig5EncodeMin = 5024;          // lead byte 0xA1
constexpr std::uint32_t kHzMin = 6080;                  // GBK lead A1
constexpr std::uint32_t kHzEnd = 23750;                 // GBK lead FE, whose HZ lead would be "~"

// ---------------------------------------------------------------- output

inline const std::uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

using Bytes = const std::uint8_t*;

/// The most output bytes per input byte: num / den.
struct Growth {
  std::size_t num;
  std::size_t den = 1;
};

inline std::size_t worst_case(std::size_t n, Growth growth) { return n / growth.den * growth.num; }

/// Where the sequence at s[i] (i < n) ends, as the codec reads it, at most n.
/// The input may be cut there: the pieces, each read on its own from a fresh
/// state, give the output and the first error that the whole gives.
using SequenceEnd = std::size_t (*)(const std::uint8_t* s, std::size_t i, std::size_t n);

std::atomic<std::size_t> forced_piece{0};  // tests only: always take the input in pieces of this size

constexpr std::size_t kPiece = std::size_t{1} << 18;

/// Where the piece from `start` ends: after the sequence that reaches `piece`
/// bytes, or at the end.
std::size_t piece_end(const std::uint8_t* s, std::size_t n, std::size_t start, std::size_t piece, SequenceEnd next) {
  std::size_t p = start;
  while (p < n && p - start < piece) p = next(s, p, n);
  return p;
}

/// The way for tight memory: the input in pieces, each read into a scratch
/// buffer of its worst case, twice: first to learn the exact size of the
/// output, then to copy each piece's output into a buffer of that size. Each
/// pass starts from a fresh copy of fill, which may carry state from piece to
/// piece.
template <class Fill>
Result<std::string> build_in_pieces(std::string_view input, Growth growth, SequenceEnd next, std::size_t piece,
                                    const Fill& fill) {
  const std::uint8_t* s = bytes_of(input);
  const std::size_t n = input.size();
  std::unique_ptr<char[]> scratch;
  std::size_t scratch_size = 0;
  // Reads each piece into the scratch buffer and hands its output to take.
  auto pass = [&](auto take) -> std::optional<Error> {
    Fill step = fill;
    for (std::size_t start = 0; start < n;) {
      const std::size_t end = piece_end(s, n, start, piece, next);
      const std::size_t need = worst_case(end - start, growth) + kSlack;
      if (need > scratch_size) {
        scratch.reset();  // the smaller one goes first
        scratch.reset(new char[need]);
        scratch_size = need;
      }
      Result<char*> out = step(s + start, end - start, scratch.get());
      if (!out) return out.error();
      take(std::string_view(scratch.get(), static_cast<std::size_t>(*out - scratch.get())));
      start = end;
    }
    return std::nullopt;
  };
  std::size_t total = 0;
  if (auto error = pass([&](std::string_view part) { total += part.size(); })) return std::unexpected(*error);
  std::string out;
  std::optional<Error> error;
  out.resize_and_overwrite(total, [&](char* begin, std::size_t) {
    std::size_t used = 0;
    error = pass([&](std::string_view part) {
      std::memcpy(begin + used, part.data(), part.size());
      used += part.size();
    });
    return error ? std::size_t{0} : used;
  });
  if (error) return std::unexpected(*error);
  return out;
}

/// Runs fill(input bytes, length, out) -> Result<char*> over one buffer sized
/// for the worst case, and gives the bytes up to the returned end. Where that
/// buffer cannot be had, and `next` tells where the input may be cut, it is
/// read in pieces, so the output costs no more than its own size. Only when
/// even that cannot be had does std::bad_alloc leave, as from any allocation.
template <class Fill>
Result<std::string> build(std::string_view input, Growth growth, SequenceEnd next, Fill fill) {
  if (const std::size_t piece = forced_piece.load(std::memory_order_relaxed); piece != 0 && next != nullptr) {
    return build_in_pieces(input, growth, next, piece, fill);
  }
  std::string out;
  Error error{};
  bool failed = false;
  try {
    out.resize_and_overwrite(worst_case(input.size(), growth) + kSlack, [&](char* begin, std::size_t size) {
      memory::advise_huge_pages(begin, size);
      Result<char*> end = fill(bytes_of(input), input.size(), begin);
      if (!end) {
        failed = true;
        error = end.error();
        return std::size_t{0};
      }
      return static_cast<std::size_t>(*end - begin);
    });
  } catch (const std::bad_alloc&) {
    if (next == nullptr) throw;
    return build_in_pieces(input, growth, next, kPiece, fill);
  }
  if (failed) return std::unexpected(error);
  return out;
}

/// Writes packed UTF-8 with one 4-byte store; advances by its length
/// (compares rather than a bit scan, which is slow on some CPUs without LZCNT).
inline char* put_packed(char* out, std::uint32_t packed) {
  std::memcpy(out, &packed, 4);
  return out + 1 + (packed > 0xFF) + (packed > 0xFFFF) + (packed > 0xFFFFFF);
}

/// Writes a kGbUtf8 entry, whose top byte is its length.
inline char* put_gb_packed(char* out, std::uint32_t entry) {
  std::memcpy(out, &entry, 4);
  return out + (entry >> 24);
}


/// Copies the ASCII bytes at the start of in[0, n) to out and returns how
/// many there were. May store up to 16 bytes past them (never past n).
inline std::size_t copy_ascii(const std::uint8_t* in, std::size_t n, char* out) {
  std::size_t i = 0;
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    const int mask = _mm_movemask_epi8(v);
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    i += 16;
  }
  while (i < n && in[i] < 0x80) {
    out[i] = static_cast<char>(in[i]);
    ++i;
  }
  return i;
}

/// Copies the ASCII run at s[i] and moves i and out past it.
inline void copy_ascii_run(const std::uint8_t* s, std::size_t n, std::size_t& i, char*& out) {
  const std::size_t k = copy_ascii(s + i, n - i, out);
  i += k;
  out += k;
}

/// Number of leading ASCII bytes of in[0, n) that are not `stop`.
inline std::size_t ascii_run(const std::uint8_t* in, std::size_t n, std::uint8_t stop) {
  std::size_t i = 0;
  const __m128i stops = _mm_set1_epi8(static_cast<char>(stop));
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const int mask = _mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, stops)));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    i += 16;
  }
  while (i < n && in[i] < 0x80 && in[i] != stop) ++i;
  return i;
}

// ---------------------------------------------------------------- UTF-8

/// The error of bytes that are known to be ill-formed.
Error utf8_error(std::string_view bytes) {
  const auto checked = utf8::check(bytes);
  return !checked && !checked.error().error_len ? Error::kIncomplete : Error::kInvalid;
}

/// A well-formed sequence, or a maximal ill-formed part (one U+FFFD each).
std::size_t utf8_sequence_end(const std::uint8_t* s, std::size_t i, std::size_t n) {
  return i + utf8::step(s + i, n - i).length;
}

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
  if (!utf8::is_valid(text)) return std::unexpected(Error::kUnrepresentable);
  return copy_of(text);
}

namespace {

// The lossy reading, one sequence after the other.
char* lossy_portable(const std::uint8_t* s, std::size_t n, char* o) {
  std::size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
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
    i += step.length;
  }
  return o;
}

}  // namespace

namespace detail {

void read_in_pieces(std::size_t piece) { forced_piece.store(piece, std::memory_order_relaxed); }

std::string utf8_lossy_portable(std::string_view bytes) {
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
  return kBig ? (std::uint32_t{p[0]} << 8) | p[1] : (std::uint32_t{p[1]} << 8) | p[0];
}

/// A unit, or a high surrogate with the unit after it.
template <bool kBig>
std::size_t utf16_sequence_end(const std::uint8_t* s, std::size_t i, std::size_t n) {
  const std::size_t units = i + 2 <= n && (unit_at<kBig>(s + i) & 0xFC00) == 0xD800 ? 2 : 1;
  return std::min(n, i + 2 * units);
}

template <bool kBig>
Result<std::string> decode_utf16(std::string_view bytes) {
  return build(bytes, {3, 2}, utf16_sequence_end<kBig>, [](Bytes s, std::size_t n, char* out) -> Result<char*> {
    const std::size_t even = n & ~std::size_t{1};
    // A unit below 0x80 has these bits clear.
    const __m128i non_ascii = kBig ? _mm_set1_epi16(static_cast<short>(0x80FF)) : _mm_set1_epi16(static_cast<short>(0xFF80));
    std::size_t i = 0;
    while (i < even) {
      if (i + 16 <= even) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, non_ascii), _mm_setzero_si128())) == 0xFFFF) {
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
      if (u > 0xDBFF) return std::unexpected(Error::kInvalid);
      if (i == even) return std::unexpected(Error::kIncomplete);
      const std::uint32_t low = unit_at<kBig>(s + i);
      if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(Error::kInvalid);
      i += 2;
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

/// Runs an encoder over text: checks that it is UTF-8, then hands each run
/// of ASCII to enc.ascii(out, bytes, length) and each other character to
/// enc.put(out, c), which gives the new end or nullptr for a character it
/// cannot represent (failing with enc.kRefusal).
template <class Encoder>
Result<std::string> encode_with(std::string_view text, Growth growth, Encoder enc) {
  if (!utf8::is_valid(text)) return std::unexpected(Error::kUnrepresentable);
  return build(text, growth, utf8_sequence_end, [enc](Bytes s, std::size_t n, char* out) mutable -> Result<char*> {
    std::size_t i = 0;
    while (i < n) {
      if (s[i] < 0x80) {
        if constexpr (Encoder::kAsciiSame) {
          if (i + 1 < n && s[i + 1] >= 0x80) {  // one ASCII byte among other characters
            *out++ = static_cast<char>(s[i++]);
            continue;
          }
          copy_ascii_run(s, n, i, out);
        } else {
          const std::size_t k = ascii_run(s + i, n - i, 0x80);  // 0x80: no ASCII byte stops the run
          out = enc.ascii(out, s + i, k);
          i += k;
        }
        continue;
      }
      // Runs of three-byte characters, the bulk of Chinese text.
      while ((s[i] & 0xF0) == 0xE0) {
        const char32_t c = ((s[i] & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
        out = enc.put(out, c);
        if (out == nullptr) return std::unexpected(Encoder::kRefusal);
        i += 3;
        if (i == n) return out;
      }
      if (s[i] < 0x80) continue;
      out = enc.put(out, utf8::next_valid(s, i));
      if (out == nullptr) return std::unexpected(Encoder::kRefusal);
    }
    return out;
  });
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
    out = put_unit<kBig>(out, 0xD800 + ((c - 0x10000) >> 10));
    return put_unit<kBig>(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
  }
};

}  // namespace

Result<std::string> decode_utf16be(std::string_view bytes) { return decode_utf16<true>(bytes); }
Result<std::string> decode_utf16le(std::string_view bytes) { return decode_utf16<false>(bytes); }
Result<std::string> encode_utf16be(std::string_view text) { return encode_with(text, {2}, Utf16Encoder<true>{}); }
Result<std::string> encode_utf16le(std::string_view text) { return encode_with(text, {2}, Utf16Encoder<false>{}); }

// ---------------------------------------------------------------- GB18030, GBK, HZ

namespace {

constexpr std::uint8_t kBadTrail = 0xFF;
constexpr std::uint8_t kDigitTrail = 0xFE;  // starts a four-byte sequence

/// Second byte of a GB18030 code -> its offset in the lead's row of 190.
constexpr std::array<std::uint8_t, 256> kGbTrail = [] {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    std::uint8_t v = kBadTrail;
    if (b >= 0x30 && b <= 0x39) v = kDigitTrail;
    else if (b >= 0x40 && b <= 0x7E) v = static_cast<std::uint8_t>(b - 0x40);
    else if (b >= 0x80 && b <= 0xFE) v = static_cast<std::uint8_t>(b - 0x41);
    t[static_cast<std::size_t>(b)] = v;
  }
  return t;
}();

constexpr char32_t kNoCodePoint = 0xFFFFFFFF;

/// Code point of a four-byte pointer, or kNoCodePoint.
inline char32_t gb_four_byte_code_point(std::uint32_t pointer) {
  if (pointer < tables::kGbFourBmpEnd) {
    const auto* after = std::upper_bound(kGbRangeTable.begin(), kGbRangeTable.end() - 1, pointer,
                                         [](std::uint32_t p, const tables::GbRange& r) { return p < r.pointer; });
    const tables::GbRange& r = *(after - 1);
    return r.code_point + (pointer - r.pointer);
  }
  if (pointer >= kGbFourSupplementary && pointer < kGbFourEnd) return 0x10000 + (pointer - kGbFourSupplementary);
  return kNoCodePoint;
}

/// Two-byte pointer -> its two bytes, the lead in the low byte.
constexpr std::array<std::uint16_t, kGbPointers> kGbPairBytes = [] {
  std::array<std::uint16_t, kGbPointers> t{};
  for (std::uint32_t p = 0; p < kGbPointers; ++p) {
    const std::uint32_t trail = p % 190;
    t[p] = static_cast<std::uint16_t>((p / 190 + 0x81) | (trail + (trail < 0x3F ? 0x40 : 0x41)) << 8);
  }
  return t;
}();

inline char* put_gb_pair(char* out, std::uint32_t pointer) {
  std::memcpy(out, &kGbPairBytes[pointer], 2);
  return out + 2;
}

inline char* put_gb_four(char* out, std::uint32_t pointer) {
  out[0] = static_cast<char>(pointer / 12600 + 0x81);
  out[1] = static_cast<char>(pointer / 1260 % 10 + 0x30);
  out[2] = static_cast<char>(pointer / 10 % 126 + 0x81);
  out[3] = static_cast<char>(pointer % 10 + 0x30);
  return out + 4;
}

struct Gb18030Encoder {
  static constexpr bool kAsciiSame = true;
  static constexpr Error kRefusal = Error::kUnrepresentable;
  char* put(char* out, char32_t c) {
    if (c >= 0x10000) return put_gb_four(out, kGbFourSupplementary + (c - 0x10000));
    const std::uint32_t v = kGbEncode[c];
    if (v < kGbPointers) return put_gb_pair(out, v);
    if (v == kGbNone) return nullptr;
    return put_gb_four(out, v - kGbPointers);
  }
};

struct GbkEncoder {
  static constexpr bool kAsciiSame = true;
  static constexpr Error kRefusal = Error::kGbkExtension;
  char* put(char* out, char32_t c) {
    if (c == 0x20AC) {
      *out = static_cast<char>(0x80);
      return out + 1;
    }
    if (c >= 0x10000 || kGbEncode[c] >= kGbPointers) return nullptr;
    return put_gb_pair(out, kGbEncode[c]);
  }
};

struct HzEncoder {
  static constexpr bool kAsciiSame = false;
  static constexpr Error kRefusal = Error::kUnrepresentable;
  bool gb = false;
  char* ascii(char* out, const std::uint8_t* in, std::size_t k) {
    if (gb) {
      out[0] = '~';
      out[1] = '}';
      out += 2;
      gb = false;
    }
    for (std::size_t j = 0; j < k; ++j) {
      *out++ = static_cast<char>(in[j]);
      if (in[j] == '~') *out++ = '~';
    }
    return out;
  }
  char* put(char* out, char32_t c) {
    if (c >= 0x10000) return nullptr;
    const std::uint32_t p = kGbEncode[c];
    if (p < kHzMin || p >= kHzEnd || p % 190 < 96) return nullptr;
    if (!gb) {
      out[0] = '~';
      out[1] = '{';
      out += 2;
      gb = true;
    }
    out[0] = static_cast<char>(p / 190 + 1);
    out[1] = static_cast<char>(p % 190 - 63);
    return out + 2;
  }
};

/// The shape of the two double-byte decoders: ASCII copied 16 bytes at a
/// time; runs of pairs with single ASCII bytes among them, the bulk of
/// Chinese text; and Codec::odd for a byte that is no ASCII and starts no
/// pair (it consumes the sequence there or fails).
template <class Codec>
Result<std::string> decode_double_byte(std::string_view bytes, Growth growth) {
  return build(bytes, growth, Codec::sequence_end, [](Bytes s, std::size_t n, char* out) -> Result<char*> {
    std::size_t i = 0;
    while (i < n) {
      if (s[i] < 0x80) {
        copy_ascii_run(s, n, i, out);
        continue;
      }
      bool odd = i + 1 == n;
      while (i + 2 <= n) {
        char* next = Codec::pair(out, s[i], s[i + 1]);
        if (next == nullptr) [[unlikely]] {
          if (s[i] < 0x80 && s[i + 1] >= 0x80) {
            *out++ = static_cast<char>(s[i++]);
            continue;
          }
          odd = s[i] >= 0x80;
          break;
        }
        out = next;
        i += 2;
      }
      if (!odd) continue;
      const std::optional<Error> error = Codec::odd(s, n, i, out);
      if (error) return std::unexpected(*error);
    }
    return out;
  });
}

struct Gb18030Decoder {
  /// A single byte up to 0x80, a lead with a digit (four bytes), or a pair.
  static std::size_t sequence_end(const std::uint8_t* s, std::size_t i, std::size_t n) {
    if (s[i] <= 0x80 || i + 1 == n) return i + 1;
    return std::min(n, i + (s[i + 1] >= 0x30 && s[i + 1] <= 0x39 ? 4 : 2));
  }
  static char* pair(char* out, std::uint32_t lead, std::uint32_t trail) {
    const std::uint32_t row = lead - 0x81;
    const std::uint32_t t = kGbTrail[trail];
    if (row > 0xFE - 0x81 || t >= 190) return nullptr;
    return put_gb_packed(out, kGbUtf8[row * 190 + t]);
  }
  /// 0x80, 0xFF, a four-byte sequence, or a lead with a bad trail.
  static std::optional<Error> odd(const std::uint8_t* s, std::size_t n, std::size_t& i, char*& out) {
    const std::uint32_t row = s[i] - 0x81u;
    if (row > 0xFE - 0x81) {
      if (s[i] != 0x80) return Error::kInvalid;
      out = put_packed(out, kEuroPacked);
      ++i;
      return std::nullopt;
    }
    if (i + 1 == n) return Error::kIncomplete;
    if (kGbTrail[s[i + 1]] != kDigitTrail) return Error::kInvalid;
    if (i + 2 == n) return Error::kIncomplete;
    const std::uint32_t b3 = s[i + 2];
    if (b3 < 0x81 || b3 > 0xFE) return Error::kInvalid;
    if (i + 3 == n) return Error::kIncomplete;
    const std::uint32_t b4 = s[i + 3];
    if (b4 < 0x30 || b4 > 0x39) return Error::kInvalid;
    const std::uint32_t pointer = ((row * 10 + (s[i + 1] - 0x30u)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
    const char32_t c = gb_four_byte_code_point(pointer);
    if (c == kNoCodePoint) return Error::kInvalid;
    out = utf8::write_char(out, c);
    i += 4;
    return std::nullopt;
  }
};

}  // namespace

Result<std::string> decode_gb18030(std::string_view bytes) {
  return decode_double_byte<Gb18030Decoder>(bytes, {3});
}

Result<std::string> encode_gb18030(std::string_view text) {
  return encode_with(text, {2}, Gb18030Encoder{});
}

Result<std::string> encode_gbk(std::string_view text) { return encode_with(text, {1}, GbkEncoder{}); }

Result<std::string> decode_hz(std::string_view bytes) {
  // Up to a newline: after one the mode is ASCII, as after "~\n", or the
  // input has failed, since GB mode takes no bare newline.
  constexpr SequenceEnd kLine = [](const std::uint8_t* s, std::size_t i, std::size_t n) {
    const void* newline = std::memchr(s + i, '\n', n - i);
    return newline == nullptr ? n : static_cast<std::size_t>(static_cast<const std::uint8_t*>(newline) - s) + 1;
  };
  return build(bytes, {2}, kLine, [](Bytes s, std::size_t n, char* out) -> Result<char*> {
    bool gb = false;
    std::size_t i = 0;
    while (i < n) {
      const std::uint8_t b = s[i];
      if (b == '~') {
        if (i + 1 == n) return std::unexpected(Error::kIncomplete);
        switch (s[i + 1]) {
          case '{': gb = true; break;
          case '}':
          case '\n': gb = false; break;
          case '~': *out++ = '~'; break;
          default: return std::unexpected(Error::kInvalid);
        }
        i += 2;
        continue;
      }
      if (!gb) {
        const std::size_t k = ascii_run(s + i, n - i, '~');
        if (k == 0) return std::unexpected(Error::kInvalid);  // a byte of 0x80 or more
        std::memcpy(out, s + i, k);
        out += k;
        i += k;
        continue;
      }
      if (b < 0x20 || b > 0x7F) return std::unexpected(Error::kInvalid);
      if (i + 1 == n) return std::unexpected(Error::kIncomplete);
      const std::uint32_t trail = s[i + 1];
      if (trail < 0x21 || trail > 0x7E) return std::unexpected(Error::kInvalid);
      const std::uint32_t pointer = (b - 1u) * 190 + trail + 0x3F;
      if (pointer >= kGbPointers) return std::unexpected(Error::kInvalid);
      out = put_gb_packed(out, kGbUtf8[pointer]);
      i += 2;
    }
    return out;
  });
}

Result<std::string> encode_hz(std::string_view text) { return encode_with(text, {3}, HzEncoder{}); }

// ---------------------------------------------------------------- Big5

namespace {

/// Second byte of a Big5 code -> its offset in the lead's row of 157.
constexpr std::array<std::uint8_t, 256> kBig5Trail = [] {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    std::uint8_t v = kBadTrail;
    if (b >= 0x40 && b <= 0x7E) v = static_cast<std::uint8_t>(b - 0x40);
    else if (b >= 0xA1 && b <= 0xFE) v = static_cast<std::uint8_t>(b - 0x62);
    t[static_cast<std::size_t>(b)] = v;
  }
  return t;
}();

/// Pointer -> its two bytes, the lead in the low byte (a table, since the
/// two trail ranges would make a branch the data mispredicts).
constexpr std::array<std::uint16_t, tables::kBig5Pointers> kBig5PairBytes = [] {
  std::array<std::uint16_t, tables::kBig5Pointers> t{};
  for (std::uint32_t p = 0; p < tables::kBig5Pointers; ++p) {
    const std::uint32_t trail = p % 157;
    t[p] = static_cast<std::uint16_t>((p / 157 + 0x81) | (trail + (trail < 0x3F ? 0x40 : 0x62)) << 8);
  }
  return t;
}();

struct Big5Decoder {
  /// A single byte below 0x81, or a pair.
  static std::size_t sequence_end(const std::uint8_t* s, std::size_t i, std::size_t n) {
    return std::min(n, i + (s[i] <= 0x80 ? 1 : 2));
  }
  static char* pair(char* out, std::uint32_t lead, std::uint32_t trail) {
    const std::uint32_t row = lead - 0x81;
    const std::uint32_t t = kBig5Trail[trail];
    if (row > 0xFE - 0x81 || t == kBadTrail || kBig5Utf8[row * 157 + t] == 0) return nullptr;
    return put_packed(out, kBig5Utf8[row * 157 + t]);
  }
  /// A bad lead, a bad trail, an unassigned pointer, or a lead at the end.
  static std::optional<Error> odd(const std::uint8_t* s, std::size_t n, std::size_t& i, char*&) {
    const bool lead = s[i] >= 0x81 && s[i] <= 0xFE;
    return lead && i + 1 == n ? Error::kIncomplete : Error::kInvalid;
  }
};

struct Big5Encoder {
  static constexpr bool kAsciiSame = true;
  static constexpr Error kRefusal = Error::kUnrepresentable;
  char* put(char* out, char32_t c) {
    if (c >= tables::kBig5Pages * 256) return nullptr;
    const std::uint32_t p = kBig5EncodeBlock[kBig5EncodePage[c >> 8]][c & 0xFF];
    if (p < kBig5EncodeMin) return nullptr;
    std::memcpy(out, &kBig5PairBytes[p], 2);
    return out + 2;
  }
};

}  // namespace

Result<std::string> decode_big5(std::string_view bytes) {
  return decode_double_byte<Big5Decoder>(bytes, {2});
}

Result<std::string> encode_big5(std::string_view text) { return encode_with(text, {1}, Big5Encoder{}); }

}  // namespace kelmo::codec

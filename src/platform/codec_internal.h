// What the charset codecs share: the output buffer, packed UTF-8 stores,
// the ASCII runs and the encoder loop. For codec_utf.cpp and codec_cjk.cpp
// only; everyone else includes codec.h.
//
// How they go fast: every decoder copies runs of ASCII 16 bytes at a time
// (SSE2), looks a multi-byte code up in a constant table that already holds
// the character's UTF-8 bytes, and writes those with one 4-byte store; a
// single ASCII byte among Chinese characters stays in the pair loop. Each
// result is written into one buffer sized once for the worst case, whose
// untouched tail costs no memory, on huge pages when it is large. Where the
// address space for that buffer cannot be had (up to three times the input),
// the input is read twice in pieces cut between sequences: once to learn the
// size of the result, once to fill a buffer of just that size. The encoders
// check the whole text with utf8::is_valid first (AVX2 when the CPU has it),
// then read it without further checks, runs of three-byte characters in a
// loop of their own. Branches the data decides at random (a
// trail byte's range, an ill-formed byte) are tables or arithmetic instead.
#pragma once

#include <emmintrin.h>

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codec.h"
#include "platform/memory.h"
#include "platform/utf8.h"

namespace kelmo::codec::internal {

static_assert(std::endian::native == std::endian::little, "packed UTF-8 stores assume little-endian");

constexpr std::size_t kSlack = 32;  // room for the widest speculative store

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

inline std::atomic<std::size_t> forced_piece{0};  // tests only: always take the input in pieces of this size

constexpr std::size_t kPiece = std::size_t{1} << 18;

/// Where the piece from `start` ends: after the sequence that reaches `piece`
/// bytes, or at the end.
inline std::size_t piece_end(const std::uint8_t* s, std::size_t n, std::size_t start, std::size_t piece,
                             SequenceEnd next) {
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

// ---------------------------------------------------------------- encoders

/// A well-formed sequence, or a maximal ill-formed part (one U+FFFD each).
inline std::size_t utf8_sequence_end(const std::uint8_t* s, std::size_t i, std::size_t n) {
  return i + utf8::step(s + i, n - i).length;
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

}  // namespace kelmo::codec::internal

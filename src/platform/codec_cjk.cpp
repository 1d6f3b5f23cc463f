// The Chinese codecs: GB18030 (which also reads GBK), the GBK encoder, HZ
// (RFC 1843) and Big5, over the index tables of codec_tables.cpp.
#include "platform/codec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "platform/codec_internal.h"
#include "platform/utf8.h"

namespace kelmo::codec {

using namespace internal;

namespace {

using tables::kBig5EncodeBlock;
using tables::kBig5EncodePage;
using tables::kBig5Utf8;
using tables::kGbEncode;
using tables::kGbNone;
using tables::kGbPointers;
using tables::kGbRangeTable;
using tables::kGbUtf8;

constexpr std::uint32_t kEuroPacked = 0xAC82E2;         // U+20AC
constexpr std::uint32_t kGbFourSupplementary = 189000;  // pointer of U+10000
constexpr std::uint32_t kGbFourEnd = 1237576;           // one past U+10FFFF
constexpr std::uint32_t kBig5EncodeMin = 5024;          // lead byte 0xA1
constexpr std::uint32_t kHzMin = 6080;                  // GBK lead A1
constexpr std::uint32_t kHzEnd = 23750;                 // GBK lead FE, whose HZ lead would be "~"

/// Writes a kGbUtf8 entry, whose top byte is its length.
inline char* put_gb_packed(char* out, std::uint32_t entry) {
  std::memcpy(out, &entry, 4);
  return out + (entry >> 24);
}

// ---------------------------------------------------------------- GB18030, GBK, HZ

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

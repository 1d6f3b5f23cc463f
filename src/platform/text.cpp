#include "platform/text.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "platform/text_tables.h"

namespace kelmo::text {
namespace {

bool in_ranges(const CodeRange* ranges, std::size_t size, char32_t c) {
  const CodeRange* end = ranges + size;
  const CodeRange* it =
      std::upper_bound(ranges, end, c, [](char32_t value, const CodeRange& r) { return value < r.lo; });
  if (it == ranges) return false;
  --it;
  return c <= it->hi;
}

}  // namespace

std::size_t decode_utf8_char(std::string_view s, std::size_t pos, char32_t& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  std::size_t left = s.size() - pos;
  if (left == 0) return 0;
  unsigned char b0 = p[0];
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  auto cont = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return 0;
    out = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 2) return 0;
    unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (p[1] < lo || p[1] > hi || !cont(2)) return 0;
    out = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 2) return 0;
    unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi || !cont(2) || !cont(3)) return 0;
    out = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
          (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Whether a byte below 0x80 stands for itself in a debug text.
constexpr bool plain_ascii(unsigned char b) { return b >= 0x20 && b < 0x7F && b != '"' && b != '\\' && b != '\''; }

void append_debug_str(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  std::size_t run = 0;  // start of the bytes that are copied as they are
  auto flush = [&](std::size_t end) { out.append(s.data() + run, end - run); };
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (plain_ascii(b)) {
      ++i;
      continue;
    }
    if (b < 0x80) {
      flush(i);
      switch (b) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        default: out += fmt::format("\\u{{{:x}}}", b);
      }
      run = ++i;
      continue;
    }
    char32_t c = 0;
    std::size_t len = decode_utf8_char(s, i, c);
    if (len == 0) {
      flush(i);
      out += "\\x";
      out.push_back(ascii::kLowerHexDigits[b >> 4]);
      out.push_back(ascii::kLowerHexDigits[b & 0xF]);
      run = ++i;
      continue;
    }
    if (in_ranges(kEscapedRanges, kEscapedRangesSize, c)) {
      flush(i);
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
      run = i + len;
    }
    i += len;
  }
  flush(i);
  out.push_back('"');
}

std::string debug_str(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_debug_str(out, s);
  return out;
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    append_debug_str(out, items[i]);
  }
  out += "]";
  return out;
}

std::string debug_optional(const std::optional<std::string>& value) {
  if (!value) return "None";
  return "Some(" + debug_str(*value) + ")";
}

bool is_white_space(char32_t c) { return in_ranges(kWhiteSpaceRanges, kWhiteSpaceRangesSize, c); }

std::string_view trim(std::string_view s) {
  // From the front: whole characters that are White_Space.
  std::size_t start = 0;
  while (start < s.size()) {
    char32_t c = 0;
    std::size_t len = decode_utf8_char(s, start, c);
    if (len == 0 || !is_white_space(c)) break;
    start += len;
  }
  // From the back: step over continuation bytes to the start of a character.
  std::size_t end = s.size();
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
    char32_t c = 0;
    std::size_t len = decode_utf8_char(s, begin, c);
    if (len != end - begin || !is_white_space(c)) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

std::size_t valid_utf8_prefix(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Skip ASCII eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      __builtin_memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t c = 0;
    std::size_t len = decode_utf8_char(s, i, c);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

bool is_valid_utf8(std::string_view s) { return valid_utf8_prefix(s) == s.size(); }

}  // namespace kelmo::text

#include "platform/text.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "platform/text_tables.h"
#include "platform/utf8.h"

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
    std::size_t len = utf8::decode_char(s, i, c);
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
    std::size_t len = utf8::decode_char(s, start, c);
    if (len == 0 || !is_white_space(c)) break;
    start += len;
  }
  // From the back: step over continuation bytes to the start of a character.
  std::size_t end = s.size();
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
    char32_t c = 0;
    std::size_t len = utf8::decode_char(s, begin, c);
    if (len != end - begin || !is_white_space(c)) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

}  // namespace kelmo::text

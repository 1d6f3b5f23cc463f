// ASCII helpers for the words the program reads byte by byte: command lines,
// URLs, HTTP heads, LOG settings. A byte of 0x80 or more is never a letter, a
// digit or a blank here, so UTF-8 text passes through them unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelmo::ascii {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_alnum(char c) { return is_digit(c) || is_alpha(c); }

/// The value of a hex digit of either case, or -1 for any other byte.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool is_hex_digit(char c) { return hex_value(c) >= 0; }

/// The digits of a byte's two hex digits, by the value of each.
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
/// The text with its ASCII letters lower-cased.
inline std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = to_lower(ch);
  return out;
}

/// Whether two texts are equal when ASCII letters are compared without case.
constexpr bool equal_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

/// The text without the bytes at either end for which drop(byte) holds.
template <class Drop>
constexpr std::string_view trim_if(std::string_view s, Drop drop) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

constexpr bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
/// Without spaces and tabs at either end (HTTP's optional white space).
constexpr std::string_view trim_spaces_tabs(std::string_view s) { return trim_if(s, is_space_or_tab); }
/// Without spaces, tabs, CRs and LFs at either end (form feeds stay).
constexpr std::string_view trim_spaces_tabs_line_ends(std::string_view s) {
  return trim_if(s, [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
}

/// The pieces between the separators: n separators give n + 1 pieces, empty
/// ones kept ("" gives one empty piece).
inline std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  while (true) {
    std::size_t at = text.find(sep);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace kelmo::ascii

// Text helpers shared by every part of the program: debug texts, trimming and
// UTF-8 checks. Texts are UTF-8 held in std::string; bytes that are not valid
// UTF-8 are kept as they are and shown as \xNN in debug texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmo::text {

/// Debug text of a text: in double quotes, with \t \r \n \\ \" \' escaped,
/// control, format, private-use, unassigned (Unicode 9.0), line/paragraph
/// separators and spaces other than U+0020 as \u{hex}; invalid bytes as \xNN.
std::string debug_str(std::string_view s);
/// Appends the debug text of s to out.
void append_debug_str(std::string& out, std::string_view s);

/// Debug text of a path: its bytes read as a text (the same rules).
inline std::string debug_path(std::string_view path) { return debug_str(path); }

/// "[" + debug texts joined by ", " + "]".
std::string debug_list(const std::vector<std::string>& items);
/// "Some(" + debug text + ")" or "None".
std::string debug_optional(const std::optional<std::string>& value);

/// Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t c);
/// The text without White_Space characters at either end.
std::string_view trim(std::string_view s);

/// Whether the bytes are well-formed UTF-8 (RFC 3629).
bool is_valid_utf8(std::string_view s);
/// Length of the leading well-formed UTF-8 prefix.
std::size_t valid_utf8_prefix(std::string_view s);

/// Decodes one well-formed UTF-8 sequence at s[pos]; returns its length, or 0
/// when the bytes there are not a whole well-formed sequence.
std::size_t decode_utf8_char(std::string_view s, std::size_t pos, char32_t& out);
/// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace kelmo::text

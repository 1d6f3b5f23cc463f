// Text helpers shared by every part of the program: debug texts and trimming
// (UTF-8 itself is platform/utf8.h). Texts are UTF-8 held in std::string; bytes that are not valid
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

}  // namespace kelmo::text

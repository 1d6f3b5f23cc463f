// The text conversions the commands share: strict decoding and encoding with
// one CharSet, and the reading of ping's output. The lossy UTF-8 reading is
// codec::utf8_lossy.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "coll/charset_table.h"

namespace kelmo::coll {

/// Strict decoding; the error is the reason text, "invalid sequence" or
/// "incomplete sequence". GBK is read by the GB18030 decoder.
[[nodiscard]] std::expected<std::string, std::string> decode_bytes(CharSet charset, std::string_view bytes);

/// Strict encoding; the error is the reason text, "unrepresentable character"
/// or "gbk doesn't support gb18030 extensions".
[[nodiscard]] std::expected<std::string, std::string> encode_text(std::string_view text, CharSet charset);

/// The GB18030 reading, else the Big5 one, else the HZ one, else the lossy
/// UTF-8 reading. Never fails.
[[nodiscard]] std::string decode_output(std::string_view bytes);

}  // namespace kelmo::coll

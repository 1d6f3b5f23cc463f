// The url command: percent-decoding and percent-encoding of its strings.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"

namespace kelmo::coll {

/// Output bytes that are not UTF-8, with where and how they fail.
struct FromUtf8Error {
  std::string bytes;
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;

  /// "FromUtf8Error { bytes: [..], error: Utf8Error { valid_up_to: N, error_len: Some(N) } }"
  std::string debug_fmt() const;
};

/// Checks bytes as UTF-8: the text, or the error with valid_up_to and error_len.
[[nodiscard]] std::expected<std::string, FromUtf8Error> from_utf8(std::string bytes);

/// Escapes every byte outside A-Z a-z 0-9 _ . - and the extra characters.
[[nodiscard]] std::expected<std::string, FromUtf8Error> percent_encode(std::string_view text, std::string_view extra);
/// Decodes "%" + two hex digits; malformed escapes stay as they are.
[[nodiscard]] std::expected<std::string, FromUtf8Error> percent_decode(std::string_view text);
/// The byte of two hex digits, or nullopt.
std::optional<unsigned char> hex_pair(char first, char second);

/// Codes each string and prints it; a string whose result is no UTF-8 is
/// reported on standard error. Always succeeds.
[[nodiscard]] std::expected<void, std::string> urls_run(const Urls& urls);

}  // namespace kelmo::coll

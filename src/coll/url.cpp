#include "coll/url.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "platform/stdio.h"
#include "platform/text.h"

namespace kelmo::coll {
namespace {

constexpr std::string_view kKept = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-";

// error_len at a sequence that is not a whole well-formed character, or
// nullopt when the bytes end inside a sequence that was right so far.
std::optional<std::size_t> bad_sequence_length(std::string_view s, std::size_t pos) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  unsigned char lead = b(0);
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t left = s.size() - pos;
  if (left < 2) return std::nullopt;
  if (b(1) < lo || b(1) > hi) return 1;
  for (std::size_t i = 2; i < need; ++i) {
    if (left <= i) return std::nullopt;
    if ((b(i) & 0xC0) != 0x80) return i;
  }
  return 1;  // not reached for a bad sequence
}

}  // namespace

std::string FromUtf8Error::debug_fmt() const {
  std::string list;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) list += ", ";
    list += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  std::string len = error_len ? fmt::format("Some({})", *error_len) : "None";
  return fmt::format("FromUtf8Error {{ bytes: [{}], error: Utf8Error {{ valid_up_to: {}, error_len: {} }} }}", list,
                     valid_up_to, len);
}

std::expected<std::string, FromUtf8Error> from_utf8(std::string bytes) {
  std::size_t valid = text::valid_utf8_prefix(bytes);
  if (valid == bytes.size()) return bytes;
  FromUtf8Error error;
  error.valid_up_to = valid;
  error.error_len = bad_sequence_length(bytes, valid);
  error.bytes = std::move(bytes);
  return std::unexpected(std::move(error));
}

std::optional<unsigned char> hex_pair(char first, char second) {
  const int high = ascii::hex_value(first);
  const int low = ascii::hex_value(second);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<unsigned char>(high * 16 + low);
}

std::expected<std::string, FromUtf8Error> percent_encode(std::string_view text, std::string_view extra) {
  std::array<bool, 256> kept{};
  for (char ch : kKept) kept[static_cast<unsigned char>(ch)] = true;
  for (char ch : extra) kept[static_cast<unsigned char>(ch)] = true;
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (kept[b]) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(ascii::kUpperHexDigits[b >> 4]);
      out.push_back(ascii::kUpperHexDigits[b & 0xF]);
    }
  }
  return from_utf8(std::move(out));
}

std::expected<std::string, FromUtf8Error> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pct = text.find('%');
  out.append(text.substr(0, pct));
  while (pct != std::string_view::npos) {
    std::size_t next = text.find('%', pct + 1);
    std::string_view piece = text.substr(pct + 1, next == std::string_view::npos ? next : next - pct - 1);
    std::optional<unsigned char> byte;
    if (piece.size() >= 2) byte = hex_pair(piece[0], piece[1]);
    if (byte) {
      out.push_back(static_cast<char>(*byte));
      out.append(piece.substr(2));
    } else {
      out.push_back('%');
      out.append(piece);
    }
    pct = next;
  }
  return from_utf8(std::move(out));
}

std::expected<void, std::string> urls_run(const Urls& urls) {
  for (const std::string& str : urls.strs) {
    std::expected<std::string, FromUtf8Error> result;
    if (urls.is_encode) {
      result = percent_encode(str, urls.is_plus ? " " : "");
      if (result && urls.is_plus) std::replace(result->begin(), result->end(), ' ', '+');
    } else {
      std::string input = str;
      if (urls.is_plus) std::replace(input.begin(), input.end(), '+', ' ');
      result = percent_decode(input);
    }
    if (result) {
      stdio::out(*result + "\n");
    } else {
      stdio::err(result.error().debug_fmt() + "\n");
    }
  }
  return {};
}

}  // namespace kelmo::coll

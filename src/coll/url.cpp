#include "coll/url.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "platform/stdio.h"
#include "platform/utf8.h"

namespace kelmo::coll {
namespace {

constexpr std::string_view kKept = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-";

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
  const auto checked = utf8::check(bytes);
  if (checked) return bytes;
  FromUtf8Error error;
  error.valid_up_to = checked.error().valid_up_to;
  error.error_len = checked.error().error_len;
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

#include "platform/utf8.h"

#include <cstring>

namespace kelmo::utf8 {

std::expected<void, Utf8Error> check(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {  // ASCII eight bytes at a time
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const Step st = step(s + i, n - i);
    if (!st.valid) {
      return std::unexpected(Utf8Error{i, st.at_end ? std::nullopt : std::optional<std::size_t>(st.length)});
    }
    i += st.length;
  }
  return {};
}

namespace detail {

bool cpu_has_avx2() {
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  return has_avx2;
}

}  // namespace detail

bool is_valid(std::string_view bytes) {
  return detail::cpu_has_avx2() ? detail::is_valid_avx2(bytes) : check(bytes).has_value();
}

std::size_t decode_char(std::string_view s, std::size_t pos, char32_t& out) {
  if (pos == s.size()) return 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data()) + pos;
  const Step st = step(p, s.size() - pos);
  if (!st.valid) return 0;
  std::size_t i = 0;
  out = st.length == 1 ? p[0] : next_valid(p, i);
  return st.length;
}

void append_char(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(write_char(bytes, c) - bytes));
}

}  // namespace kelmo::utf8

// The seven charsets kelmo reads and writes and the table of their names,
// shared by the records and the text conversions.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kelmo {

enum class CharSet : std::uint8_t { UTF_8, UTF_16BE, UTF_16LE, GBK, GB18030, HZ, BIG5_2003 };

struct CharSetName {
  CharSet value;
  std::string_view variant;  // debug text
  std::string_view word;     // command-line word
};

inline constexpr std::array<CharSetName, 7> kCharSets{{
    {CharSet::UTF_8, "UTF_8", "utf8"},
    {CharSet::UTF_16BE, "UTF_16BE", "utf16be"},
    {CharSet::UTF_16LE, "UTF_16LE", "utf16le"},
    {CharSet::GBK, "GBK", "gbk"},
    {CharSet::GB18030, "GB18030", "gb18030"},
    {CharSet::HZ, "HZ", "hz"},
    {CharSet::BIG5_2003, "BIG5_2003", "big5"},
}};

constexpr std::string_view charset_variant(CharSet c) { return kCharSets[static_cast<std::size_t>(c)].variant; }

}  // namespace kelmo

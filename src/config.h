// The configuration of one run: one record per command that takes options,
// filled by the command line and read by the commands.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "coll/charset_table.h"
#include "platform/option_value.h"

namespace kelmo {

enum class ZipTask : std::uint8_t { LIST, UNZIP };

struct Zips {
  CharSet charset = CharSet::UTF_8;
  std::string outdir = "./";
  std::vector<std::string> zips;
  ZipTask task = ZipTask::UNZIP;

  std::string debug_fmt() const;
};

struct Pings {
  bool _6 = false;
  bool only_line = false;
  std::vector<std::string> hosts;
  std::uint64_t count = 3;

  std::string debug_fmt() const;
};

struct Urls {
  bool is_plus = false;
  bool is_encode = false;
  std::vector<std::string> strs;

  std::string debug_fmt() const;
};

struct Paths {
  std::uint32_t depth = 4294967295u;
  bool store = false;
  bool link = false;
  std::vector<std::string> strs;
  CharSet charset = CharSet::UTF_8;

  std::string debug_fmt() const;
};

struct Files {
  bool store = false;
  std::vector<std::string> strs;
  CharSet charset = CharSet::UTF_8;
  CharSet charset_out = CharSet::UTF_8;

  std::string debug_fmt() const;
};

struct Config {
  Zips zip;
  Pings ping;
  Urls url;
  Paths path;
  Files file;

  std::string debug_fmt() const;
};

std::string debug_fmt(CharSet charset);
std::string debug_fmt(ZipTask task);

/// The parser's value for a CharSet field: reads the seven charset words exactly.
class CharSetValue final : public cli::OptionValue {
 public:
  explicit CharSetValue(CharSet& field) : field_(field) {}
  bool is_bool() const override { return false; }
  /// Always "utf8", whatever the field holds.
  std::optional<std::string> default_value() const override { return "utf8"; }
  [[nodiscard]] std::expected<void, std::string> parse_value(std::string_view name, std::string_view word) override;
  std::expected<void, std::string> check_value(std::string_view) const override { return {}; }
  std::string fmt_value() const override;

 private:
  CharSet& field_;
};

}  // namespace kelmo

#include "config.h"

#include <fmt/format.h>

#include "platform/text.h"

namespace kelmo {
namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string debug_fmt(CharSet charset) { return std::string(charset_variant(charset)); }

std::string debug_fmt(ZipTask task) { return task == ZipTask::LIST ? "LIST" : "UNZIP"; }

std::string Zips::debug_fmt() const {
  return fmt::format("Zips {{ charset: {}, outdir: {}, zips: {}, task: {} }}", kelmo::debug_fmt(charset),
                     text::debug_str(outdir), text::debug_list(zips), kelmo::debug_fmt(task));
}

std::string Pings::debug_fmt() const {
  return fmt::format("Pings {{ _6: {}, only_line: {}, hosts: {}, count: {} }}", flag(_6), flag(only_line),
                     text::debug_list(hosts), count);
}

std::string Urls::debug_fmt() const {
  return fmt::format("Urls {{ is_plus: {}, is_encode: {}, strs: {} }}", flag(is_plus), flag(is_encode),
                     text::debug_list(strs));
}

std::string Paths::debug_fmt() const {
  return fmt::format("Paths {{ depth: {}, store: {}, link: {}, strs: {}, charset: {} }}", depth, flag(store),
                     flag(link), text::debug_list(strs), kelmo::debug_fmt(charset));
}

std::string Files::debug_fmt() const {
  return fmt::format("Files {{ store: {}, strs: {}, charset: {}, charset_out: {} }}", flag(store),
                     text::debug_list(strs), kelmo::debug_fmt(charset), kelmo::debug_fmt(charset_out));
}

std::string Config::debug_fmt() const {
  return fmt::format("Config {{ zip: {}, ping: {}, url: {}, path: {}, file: {} }}", zip.debug_fmt(),
                     ping.debug_fmt(), url.debug_fmt(), path.debug_fmt(), file.debug_fmt());
}

std::expected<void, std::string> CharSetValue::parse_value(std::string_view name, std::string_view word) {
  for (const CharSetName& entry : kCharSets) {
    if (entry.word == word) {
      field_ = entry.value;
      return {};
    }
  }
  return std::unexpected(fmt::format("OPTION(<{}>) parse<CharSet> fails: \"{}\"", name, word));
}

std::string CharSetValue::fmt_value() const { return kelmo::debug_fmt(field_); }

}  // namespace kelmo

// The interface of the value an option is bound to, apart from the parser, so
// that a record with a value type of its own needs no more of the parser.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kelmo::cli {

/// The value bound to an option: how it reads a word and what it shows.
class OptionValue {
 public:
  virtual ~OptionValue() = default;
  /// Whether the option is a flag that takes no value word.
  virtual bool is_bool() const = 0;
  /// The default the help shows, taken before the words are read.
  virtual std::optional<std::string> default_value() const = 0;
  /// Reads the value word (empty for a flag) and writes the bound field.
  [[nodiscard]] virtual std::expected<void, std::string> parse_value(std::string_view name, std::string_view word) = 0;
  /// Fails with an error text when a required value is missing after the parse.
  [[nodiscard]] virtual std::expected<void, std::string> check_value(std::string_view name) const = 0;
  /// Debug text of the bound value.
  virtual std::string fmt_value() const = 0;
};

}  // namespace kelmo::cli

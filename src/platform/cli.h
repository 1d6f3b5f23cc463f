// The command-line parser: a description of commands, options and positional
// lists, the help texts generated from it, and the reading of the words.
// cli_parse writes the help, version and command-line error texts; the caller
// ends the run.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/option_value.h"

namespace kelmo::cli {

/// Values of the common kinds, each bound to a field that outlives the parse.
std::unique_ptr<OptionValue> flag_value(bool& field);
std::unique_ptr<OptionValue> text_value(std::string& field);  // must not be empty
std::unique_ptr<OptionValue> u32_value(std::uint32_t& field);
std::unique_ptr<OptionValue> u64_value(std::uint64_t& field);

struct CliOpt {
  std::string name;
  std::string sort_key;  // the name unless set otherwise
  std::optional<char> short_letter;
  std::optional<std::string> long_name;
  std::string help;
  std::unique_ptr<OptionValue> value;
};

struct CliArgs {
  std::string name;
  std::string help;
  std::vector<std::string>* field = nullptr;
};

struct CliCmd {
  std::string name;
  std::string short_word;
  std::string sort_key;
  std::string description;
  bool runnable = true;
  std::vector<CliOpt> opts;
  std::optional<CliArgs> args;

  /// Adds an option with sort key = name.
  CliCmd& opt(std::string name, std::optional<char> letter, std::optional<std::string> long_name,
              std::string help, std::unique_ptr<OptionValue> value);
};

struct CliAuthor {
  std::string name;
  std::string email;
};

struct CliAddress {
  std::string label;
  std::string value;
};

struct CliApp {
  std::string name;
  std::string version;
  std::string description;
  std::vector<CliAuthor> authors;
  std::vector<CliAddress> addresses;
  CliCmd main;  // the application itself
  std::vector<CliCmd> cmds;

  /// A new description; sets logging up with the parser's own name.
  explicit CliApp(std::string app_name);
};

/// What a parse ends in, for the caller or a test to act on.
struct ParseOutcome {
  enum class Kind : std::uint8_t { Ok, Help, Version, Error } kind = Kind::Ok;
  std::string text;  // help or version text to print, or the error message
  std::optional<std::string> command;  // the current command's name
};

/// The parser state for one run: the description with its help texts.
class Parser {
 public:
  explicit Parser(CliApp app);

  /// Reads the words (the program's name left out) without ending the process.
  ParseOutcome parse(const std::vector<std::string>& words);
  /// The untrimmed help text of a command (nullopt: the main command).
  std::string command_help(const std::optional<std::string>& command) const;
  /// The "ERROR:" block as it goes to standard error, with colour sequences if given.
  std::string error_block(std::string_view message, const std::optional<std::string>& command,
                          std::string_view set_red = {}, std::string_view reset = {}) const;

 private:
  std::string build_help(const CliCmd& cmd, bool is_main) const;

  CliApp app_;
  std::vector<std::string> helps_;  // main first, then app_.cmds in order
};

/// Parses the process words and writes what the outcome shows: the help or
/// version text on standard output, the "ERROR:" block on standard error. The
/// run goes on only after an Ok outcome, which names the command.
ParseOutcome cli_parse(Parser& parser, const std::vector<std::string>& words);
/// Writes the "ERROR:" block for message with the help of command.
void cli_report_error(const Parser& parser, std::string_view message, const std::optional<std::string>& command);

}  // namespace kelmo::cli

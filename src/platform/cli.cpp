// How the parser reads a command line: find the command word, look for help and
// version requests (which win over every error), then read the words before the
// command word against the main command and those after it against the
// command, then run the checks. The first error ends the parse.
#include "platform/cli.h"

#include <algorithm>
#include <limits>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "platform/color.h"
#include "platform/log.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace kelmo::cli {
namespace {

// The log target of this file; the line:column pair of each of its log lines is
// fixed, the message's identity, not a position in this file (see log_debug).
constexpr std::string_view kTarget = "cli";
constexpr std::string_view kHelpKey = "___help";
constexpr std::string_view kVersionKey = "___version";

class FlagValue final : public OptionValue {
 public:
  explicit FlagValue(bool& field) : field_(field) {}
  bool is_bool() const override { return true; }
  std::optional<std::string> default_value() const override { return std::nullopt; }
  std::expected<void, std::string> parse_value(std::string_view, std::string_view) override {
    field_ = true;
    return {};
  }
  std::expected<void, std::string> check_value(std::string_view) const override { return {}; }
  std::string fmt_value() const override { return field_ ? "true" : "false"; }

 private:
  bool& field_;
};

class TextValue final : public OptionValue {
 public:
  explicit TextValue(std::string& field) : field_(field) {}
  bool is_bool() const override { return false; }
  std::optional<std::string> default_value() const override { return field_; }
  std::expected<void, std::string> parse_value(std::string_view, std::string_view word) override {
    field_ = word;
    return {};
  }
  std::expected<void, std::string> check_value(std::string_view name) const override {
    if (field_.empty()) return std::unexpected(fmt::format("OPTION(<{}>) missing", name));
    return {};
  }
  std::string fmt_value() const override { return text::debug_str(field_); }

 private:
  std::string& field_;
};

// Decimal digits with at most one leading "+", within the field's width.
template <class T>
class NumberValue final : public OptionValue {
 public:
  NumberValue(T& field, std::string_view type) : field_(field), type_(type) {}
  bool is_bool() const override { return false; }
  std::optional<std::string> default_value() const override { return std::to_string(field_); }
  std::expected<void, std::string> parse_value(std::string_view name, std::string_view word) override {
    std::string_view digits = word;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    bool ok = !digits.empty();
    unsigned long long value = 0;
    for (char ch : digits) {
      if (!ascii::is_digit(ch)) {
        ok = false;
        break;
      }
      unsigned digit = static_cast<unsigned>(ch - '0');
      if (value > (static_cast<unsigned long long>(std::numeric_limits<T>::max()) - digit) / 10) {
        ok = false;
        break;
      }
      value = value * 10 + digit;
    }
    if (!ok) return std::unexpected(fmt::format("OPTION(<{}>) parse<{}> fails: \"{}\"", name, type_, word));
    field_ = static_cast<T>(value);
    return {};
  }
  std::expected<void, std::string> check_value(std::string_view) const override { return {}; }
  std::string fmt_value() const override { return std::to_string(field_); }

 private:
  T& field_;
  std::string_view type_;
};

struct Row {
  std::string left;
  std::string right;
};

// Rows aligned on the longest left text plus five blanks.
std::string table(std::string_view title, const std::vector<Row>& rows) {
  std::size_t width = 0;
  for (const Row& row : rows) width = std::max(width, row.left.size());
  std::string out(title);
  out += "\n";
  for (const Row& row : rows) {
    out += "   ";
    out += row.left;
    out.append(width + 5 - row.left.size(), ' ');
    out += row.right;
    out += "\n";
  }
  return out;
}

std::string option_forms(const CliOpt& opt) {
  std::string forms;
  if (opt.short_letter) forms = fmt::format("-{}", *opt.short_letter);
  if (opt.long_name) {
    if (!forms.empty()) forms += ", ";
    forms += "--" + *opt.long_name;
  }
  return forms;
}

// The characters of a short word after its "-": whole UTF-8 characters where
// valid, single bytes elsewhere.
std::vector<std::string> cluster_forms(std::string_view word) {
  std::vector<std::string> forms;
  std::size_t i = 1;
  while (i < word.size()) {
    char32_t c = 0;
    std::size_t len = utf8::decode_char(word, i, c);
    if (len == 0) len = 1;
    forms.push_back("-" + std::string(word.substr(i, len)));
    i += len;
  }
  return forms;
}

bool is_help_request(std::string_view word) {
  return word == "--help" || (word.starts_with("-") && !word.starts_with("--") && word.find('h') != word.npos);
}

bool is_version_request(std::string_view word) {
  return word == "--version" ||
         (word.starts_with("-") && !word.starts_with("--") && word.find('V') != word.npos);
}

CliOpt builtin(std::string name, std::string_view key, char letter, std::string help) {
  CliOpt opt;
  opt.name = std::move(name);
  opt.sort_key = std::string(key);
  opt.short_letter = letter;
  opt.long_name = opt.name;
  opt.help = std::move(help);
  return opt;
}

// The built-in flags write into storage nobody reads: the requests are found
// before any word is read.
bool g_builtin_sink = false;

void sort_options(CliCmd& cmd) {
  std::stable_sort(cmd.opts.begin(), cmd.opts.end(),
                   [](const CliOpt& a, const CliOpt& b) { return a.sort_key < b.sort_key; });
}

const CliOpt* find_option(const CliCmd& cmd, std::string_view form) {
  for (const CliOpt& opt : cmd.opts) {
    if (opt.long_name && form.size() > 2 && form.starts_with("--") && form.substr(2) == *opt.long_name) return &opt;
    if (opt.short_letter && form.size() == 2 && form[0] == '-' && form[1] == *opt.short_letter) return &opt;
  }
  return nullptr;
}

// Reads the words of one command; fails with the first error.
std::expected<void, std::string> read_words(CliCmd& cmd, const std::vector<std::string>& words, std::size_t begin,
                                           std::size_t end, bool is_main) {
  std::vector<std::string> positional;
  std::size_t i = begin;
  while (i < end) {
    const std::string& word = words[i++];
    std::vector<std::string> forms;
    if (word.size() > 2 && word.starts_with("--")) {
      forms.push_back(word);
    } else if (word.size() > 1 && word[0] == '-' && !word.starts_with("--")) {
      forms = cluster_forms(word);
    } else {
      positional.push_back(word);
      continue;
    }
    for (std::size_t f = 0; f < forms.size(); ++f) {
      const CliOpt* opt = find_option(cmd, forms[f]);
      if (opt == nullptr) return std::unexpected(fmt::format("OPTION: {} is undefined", text::debug_str(forms[f])));
      std::expected<void, std::string> parsed;
      if (opt->value->is_bool()) {
        parsed = opt->value->parse_value(opt->name, "");
      } else {
        if (f + 1 != forms.size() || i >= end) {
          return std::unexpected(fmt::format("OPTION({})'s value missing", forms[f]));
        }
        parsed = opt->value->parse_value(opt->name, words[i++]);
      }
      if (!parsed) return parsed;
    }
  }
  if (is_main) {
    if (!positional.empty()) {
      return std::unexpected(fmt::format("Command: {} is undefined", text::debug_str(positional.front())));
    }
    return {};
  }
  if (!cmd.args) {
    if (!positional.empty()) {
      return std::unexpected(fmt::format("Args: \"{}\" not need", text::debug_list(positional)));
    }
    return {};
  }
  if (positional.empty()) return std::unexpected(fmt::format("Args(<{}>) not provide", cmd.args->name));
  cmd.args->field->clear();
  for (std::string& word : positional) {
    if (!word.empty()) cmd.args->field->push_back(std::move(word));
  }
  return {};
}

std::expected<void, std::string> check_command(const CliCmd& cmd) {
  for (const CliOpt& opt : cmd.opts) {
    if (auto checked = opt.value->check_value(opt.name); !checked) return checked;
  }
  if (cmd.args && cmd.args->field->empty()) {
    return std::unexpected(fmt::format("Args(<{}>) missing", cmd.args->name));
  }
  return {};
}

}  // namespace

std::unique_ptr<OptionValue> flag_value(bool& field) { return std::make_unique<FlagValue>(field); }
std::unique_ptr<OptionValue> text_value(std::string& field) { return std::make_unique<TextValue>(field); }
std::unique_ptr<OptionValue> u32_value(std::uint32_t& field) {
  return std::make_unique<NumberValue<std::uint32_t>>(field, "u32");
}
std::unique_ptr<OptionValue> u64_value(std::uint64_t& field) {
  return std::make_unique<NumberValue<std::uint64_t>>(field, "u64");
}

CliCmd& CliCmd::opt(std::string opt_name, std::optional<char> letter, std::optional<std::string> long_form,
                    std::string help, std::unique_ptr<OptionValue> value) {
  CliOpt option;
  option.sort_key = opt_name;
  option.name = std::move(opt_name);
  option.short_letter = letter;
  option.long_name = std::move(long_form);
  option.help = std::move(help);
  option.value = std::move(value);
  opts.push_back(std::move(option));
  return *this;
}

CliApp::CliApp(std::string app_name) : name(std::move(app_name)) {
  log::logger_init(kTarget);
  main.runnable = false;
}

Parser::Parser(CliApp app) : app_(std::move(app)) {
  // The built-in options, then every command's options in sort-key order.
  CliOpt help = builtin("help", kHelpKey, 'h', "Show the help message");
  help.value = flag_value(g_builtin_sink);
  app_.main.opts.push_back(std::move(help));
  CliOpt version = builtin("version", kVersionKey, 'V', "Show the version message");
  version.value = flag_value(g_builtin_sink);
  app_.main.opts.push_back(std::move(version));
  sort_options(app_.main);
  for (CliCmd& cmd : app_.cmds) {
    CliOpt cmd_help = builtin("help", kHelpKey, 'h', "Show the help message");
    cmd_help.value = flag_value(g_builtin_sink);
    cmd.opts.push_back(std::move(cmd_help));
    sort_options(cmd);
  }
  std::stable_sort(app_.cmds.begin(), app_.cmds.end(),
                   [](const CliCmd& a, const CliCmd& b) { return a.sort_key < b.sort_key; });
  helps_.push_back(build_help(app_.main, true));
  for (const CliCmd& cmd : app_.cmds) helps_.push_back(build_help(cmd, false));
  log::log_debug(kTarget, 1, 1, [&] { return fmt::format("built {} help texts\n", helps_.size()); });
}

std::string Parser::build_help(const CliCmd& cmd, bool is_main) const {
  std::vector<std::string> parts;
  if (is_main) {
    parts.push_back(fmt::format("{} {}\n{}", app_.name, app_.version, app_.description));
  } else {
    parts.push_back(fmt::format("{} {}\n{}", app_.name, cmd.name, cmd.description));
  }
  std::string authors = "AUTHOR:\n";
  for (const CliAuthor& a : app_.authors) authors += fmt::format("   {} <{}>\n", a.name, a.email);
  parts.push_back(authors);
  std::string addresses = "ADDRESS:\n";
  for (const CliAddress& a : app_.addresses) addresses += fmt::format("   {}: {}\n", a.label, a.value);
  parts.push_back(addresses);

  std::string positional;
  if (cmd.args) positional = fmt::format("<{}>... ", cmd.args->name);
  std::vector<std::string> usage;
  std::string first = app_.name;
  if (!is_main) first += " " + cmd.name;
  first += " [options] ";
  first += ascii::trim_spaces_tabs_line_ends(positional);
  usage.push_back(first);
  if (is_main) usage.push_back(app_.name + " <command> [args]");
  std::stable_sort(usage.begin(), usage.end(),
                   [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  std::string usage_part = "USAGE:\n";
  for (const std::string& line : usage) usage_part += "   " + line + "\n";
  parts.push_back(usage_part);

  std::vector<Row> rows;
  for (const CliOpt& opt : cmd.opts) {
    std::string left = option_forms(opt);
    if (!opt.value->is_bool()) {
      left += fmt::format(" <{}>", opt.name);
      if (auto def = opt.value->default_value()) left += "[" + *def + "]";
    }
    rows.push_back({left + "  ", opt.help});
  }
  parts.push_back(table("OPTIONS:", rows));
  if (cmd.args) parts.push_back(table("ARGS:", {{"<" + cmd.args->name + ">", cmd.args->help}}));
  if (is_main) {
    std::vector<Row> cmds;
    for (const CliCmd& c : app_.cmds) cmds.push_back({c.name + ", " + c.short_word, c.description});
    parts.push_back(table("CAMMANDS:", cmds));
  }

  std::string help;
  for (const std::string& part : parts) {
    std::string_view trimmed = ascii::trim_spaces_tabs_line_ends(part);
    if (trimmed.empty()) continue;
    help += "\n";
    help += trimmed;
    help += "\n";
  }
  return help;
}

std::string Parser::command_help(const std::optional<std::string>& command) const {
  if (command) {
    for (std::size_t i = 0; i < app_.cmds.size(); ++i) {
      if (app_.cmds[i].name == *command) return helps_[i + 1];
    }
  }
  return helps_[0];
}

std::string Parser::error_block(std::string_view message, const std::optional<std::string>& command,
                                std::string_view set_red, std::string_view reset) const {
  std::string whole = "ERROR:\n   " + std::string(message) + "\n\n" + command_help(command);
  std::string_view rest = ascii::trim_spaces_tabs_line_ends(whole);
  std::string out;
  std::size_t line_no = 0;
  while (true) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++line_no;
    if (line_no == 2) {
      out += set_red;
      out += line;
      out += reset;
    } else {
      out += line;
      out += "\n";
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

ParseOutcome Parser::parse(const std::vector<std::string>& words) {
  log::log_debug(kTarget, 2, 1, [&] { return fmt::format("args: {}\n", text::debug_list(words)); });
  ParseOutcome outcome;
  std::size_t command_pos = words.size();
  CliCmd* current = nullptr;
  for (std::size_t i = 0; i < words.size() && current == nullptr; ++i) {
    for (CliCmd& cmd : app_.cmds) {
      if (words[i] == cmd.name || words[i] == cmd.short_word) {
        current = &cmd;
        command_pos = i;
        break;
      }
    }
  }
  if (current != nullptr) outcome.command = current->name;

  auto help_it = std::find_if(words.begin(), words.end(), [](const std::string& w) { return is_help_request(w); });
  if (help_it != words.end()) {
    bool main_help = current == nullptr || static_cast<std::size_t>(help_it - words.begin()) < command_pos;
    outcome.kind = ParseOutcome::Kind::Help;
    const std::string& help = main_help ? helps_[0] : command_help(current->name);
    outcome.text = std::string(ascii::trim_spaces_tabs_line_ends(help)) + "\n";
    return outcome;
  }
  auto version_it =
      std::find_if(words.begin(), words.end(), [](const std::string& w) { return is_version_request(w); });
  if (version_it != words.end() &&
      (current == nullptr || static_cast<std::size_t>(version_it - words.begin()) < command_pos)) {
    outcome.kind = ParseOutcome::Kind::Version;
    outcome.text = fmt::format("{} {}\n", app_.name, app_.version);
    return outcome;
  }

  auto fail = [&](std::string message) {
    outcome.kind = ParseOutcome::Kind::Error;
    outcome.text = std::move(message);
    return outcome;
  };
  if (auto read = read_words(app_.main, words, 0, command_pos, true); !read) return fail(read.error());
  if (current != nullptr) {
    if (auto read = read_words(*current, words, command_pos + 1, words.size(), false); !read) {
      return fail(read.error());
    }
  }
  if (auto checked = check_command(app_.main); !checked) return fail(checked.error());
  if (current != nullptr) {
    if (auto checked = check_command(*current); !checked) return fail(checked.error());
  }
  if (current == nullptr) return fail("OPTION/COMMAND missing");
  return outcome;
}

ParseOutcome cli_parse(Parser& parser, const std::vector<std::string>& words) {
  ParseOutcome outcome = parser.parse(words);
  switch (outcome.kind) {
    case ParseOutcome::Kind::Ok: break;
    case ParseOutcome::Kind::Help:
    case ParseOutcome::Kind::Version: stdio::out(outcome.text); break;
    case ParseOutcome::Kind::Error: cli_report_error(parser, outcome.text, outcome.command); break;
  }
  return outcome;
}

void cli_report_error(const Parser& parser, std::string_view message, const std::optional<std::string>& command) {
  std::optional<color::Sequences> colors = color::stderr_sequences();
  std::string block = colors ? parser.error_block(message, command, colors->set_red, colors->reset)
                             : parser.error_block(message, command);
  stdio::err(block);
}

}  // namespace kelmo::cli

// The logging facility: set up once per run from LOG (or the word after
// "-log"/"--log"), filtered by level and module, one line per statement written
// whole to standard error. While logging is off a statement costs one flag test
// and its message is never built.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmo::log {

enum class Level : std::uint8_t { Off, Fatal, Error, Warn, Info, Debug, All };

/// Name of a level in a log line ("Debug").
std::string_view level_name(Level level);
/// Level of a setting's level word, already lower-cased; nullopt when it names none.
std::optional<Level> level_from_word(std::string_view lower_word);

/// Sets logging up once per process from LOG, or from the word after
/// "-log"/"--log" in args (the arguments after the program name), or the
/// default. Only the first call counts; `name`'s part before the first ':' is
/// the module meant by an empty module list. main makes the first call with
/// the process arguments; a facility's own call (without them) only counts
/// where main did not run, as in a test.
void logger_init(std::string_view name, const std::vector<std::string>& args = {});

bool log_enabled();
bool log_filter(std::string_view target, Level level);
/// "[<level>!]#<target>:<line>:<column> <message>".
std::string log_render(Level level, std::string_view target, unsigned line, unsigned column,
                       std::string_view message);
/// Writes a rendered line to standard error in one piece, ignoring failure.
void write_line(std::string_view line);

/// One statement at Debug; `make_message` is called only when the line passes.
/// `line` and `column` are not where the call stands in our sources: each
/// statement has its own fixed pair, part of the message's identity in the
/// log, so they stay the same when the code around the call moves.
/// A line that cannot be built for lack of memory is told as lost, so that
/// logging never ends the work it watches.
template <class MakeMessage>
void log_debug(std::string_view target, unsigned line, unsigned column, MakeMessage&& make_message) {
  if (!log_enabled() || !log_filter(target, Level::Debug)) return;
  try {
    write_line(log_render(Level::Debug, target, line, column, make_message()));
  } catch (const std::bad_alloc&) {
    write_line("[Debug!] a log line is lost: Cannot allocate memory (os error 12)\n");
  }
}

/// Applies one setting text (exposed for tests): returns the state it makes.
struct Setting {
  bool enabled = false;
  Level max_level = Level::Info;
  std::vector<std::string> modules;  // "*" stands for every module
};
Setting parse_setting(std::string_view text, std::string_view base_name);
/// The filter rule over a given setting (exposed for tests).
bool setting_passes(const Setting& setting, std::string_view target, Level level);

}  // namespace kelmo::log

// Program start to exit code: the command table, the parse into one Config,
// and the dispatch to the chosen command.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "platform/cli.h"

namespace kelmo {

/// The parser for the program's command table, its fields bound into config
/// and list_flag (both must outlive the parser).
cli::Parser build_parser(Config& config, bool& list_flag);

/// How a run ends, once every text of it is written: main returns the value as
/// the process's exit code.
enum class ExitCode : int { Success = 0, Failure = 1, InternalError = 101 };

/// Reads the process words and runs the chosen command. Help, version and the
/// "ERROR:" block of a command-line error or of a command's error text are
/// written here; how the run ends (see end_run for a command that succeeded).
[[nodiscard]] ExitCode parse_args(const std::vector<std::string>& words);

/// How a command's run that succeeded ends: Failure where a write to standard
/// output failed (told on standard error by stdio::end_out), else Success; ping
/// and ip end with Success either way.
[[nodiscard]] ExitCode end_run(std::string_view command);

/// Dispatches to the command by name (an unknown name is an internal error).
[[nodiscard]] std::expected<void, std::string> run_command(Config config, const std::optional<std::string>& name);

/// Writes the message to standard error and ends the process with exit code 101.
[[noreturn]] void internal_error(std::string_view message);

}  // namespace kelmo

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

/// Reads the process words, runs the chosen command and returns the exit code
/// of a run that succeeded (see end_run); ends the process with exit code 1 on
/// an error text.
[[nodiscard]] int parse_args(const std::vector<std::string>& words);

/// The exit code of a command's run that succeeded: 1 where a write to standard
/// output failed (told on standard error by stdio::end_out), else 0; ping and
/// ip end with 0 either way.
[[nodiscard]] int end_run(std::string_view command);

/// Dispatches to the command by name (an unknown name is an internal error).
[[nodiscard]] std::expected<void, std::string> run_command(Config config, const std::optional<std::string>& name);

/// Writes the message to standard error and ends the process with exit code 101.
[[noreturn]] void internal_error(std::string_view message);

}  // namespace kelmo

// Program start to exit code: the command table, the parse into one Config,
// and the dispatch to the chosen command.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "platform/cli.h"

namespace kelmo {

/// The parser for the program's command table, its fields bound into config
/// and list_flag (both must outlive the parser).
cli::Parser build_parser(Config& config, bool& list_flag);

/// Reads the process words, runs the chosen command and returns on success;
/// ends the process with exit code 1 on an error text.
void parse_args(const std::vector<std::string>& words);

/// Dispatches to the command by name (an unknown name is an internal error).
[[nodiscard]] std::expected<void, std::string> run_command(Config config, const std::optional<std::string>& name);

/// Writes the message to standard error and ends the process with exit code 101.
[[noreturn]] void internal_error(std::string_view message);

}  // namespace kelmo

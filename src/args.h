// Program start to exit code: the command table, the parse into one Config,
// and the dispatch to the chosen command.
#pragma once

#include <cstdint>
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

/// A command that failed: its message and how the run shows it.
struct RunError {
  enum class Shown : std::uint8_t {
    InErrorBlock,  // in the "ERROR:" block with the command's help; exit code 1
    Alone,         // on a line of its own on standard error; exit code 1
    Internal,      // an internal error, on a line of its own; exit code 101
  };
  Shown shown = Shown::InErrorBlock;
  std::string message;
};

/// Reads the process words and runs the chosen command. Every text of the run
/// is written by the time it returns: help, version, the "ERROR:" block, a
/// failed command's message, a failed write of standard output (see end_run
/// and report_failure); how the run ends.
[[nodiscard]] ExitCode parse_args(const std::vector<std::string>& words);

/// How a command's run that succeeded ends: Failure where a write to standard
/// output failed (told on standard error by stdio::end_out), else Success; ping
/// and ip end with Success either way.
[[nodiscard]] ExitCode end_run(std::string_view command);

/// Dispatches to the command by name (an unknown name is an internal error).
[[nodiscard]] std::expected<void, RunError> run_command(Config config, const std::optional<std::string>& name);

/// Writes a failed command's message as it is to be shown; how the run ends.
[[nodiscard]] ExitCode report_failure(const cli::Parser& parser, const RunError& error,
                                      const std::optional<std::string>& command);

}  // namespace kelmo

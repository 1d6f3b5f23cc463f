// Child processes: start a program found by name, feed it nothing, capture
// both of its output streams and wait for it to end.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.h"

namespace kelmo::process {

/// What a finished child left behind.
struct Finished {
  int code = 0;      // exit code, or 128 + signal number when a signal ended it
  std::string out;   // everything written to its standard output
  std::string err;   // everything written to its standard error
};

/// Starts `program` (searched in PATH like a shell command) with `args`,
/// standard input from /dev/null and both output streams captured through
/// pipes read at the same time, then waits for it to end. An error means the
/// child could not be started (ENOENT when no such program is found).
[[nodiscard]] std::expected<Finished, io::IoError> run_captured(std::string_view program,
                                                                const std::vector<std::string>& args);

}  // namespace kelmo::process

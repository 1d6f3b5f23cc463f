// Runs the built kelmo binary with a controlled environment and captures its
// standard output, standard error and exit code.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelmo::testing {

struct RunOptions {
  std::string cwd;  // empty: the test's own working directory
  // Set on top of a minimal environment (PATH, HOME; no TERM, no LOG).
  std::vector<std::pair<std::string, std::string>> env;
  std::string binary;  // empty: the kelmo under test
  std::string stdin_data;
  // When set, the child's standard output is this descriptor instead of a
  // captured pipe (RunResult::out stays empty).
  int stdout_fd = -1;
};

struct RunResult {
  std::string out;
  std::string err;
  int code = -1;  // exit code, or 128 + signal
};

RunResult run_kelmo(const std::vector<std::string>& args, const RunOptions& opts = {});

class TempDir;
/// Runs kelmo in dir with extra environment variables.
RunResult run_in(const TempDir& dir, const std::vector<std::string>& args,
                 std::vector<std::pair<std::string, std::string>> env = {});
/// Runs kelmo in dir as an unprivileged user (uid/gid 65534) through setpriv,
/// for permission cases that root would pass; dir must be open to that user.
RunResult run_unprivileged(const TempDir& dir, const std::vector<std::string>& args);
/// Whether run_unprivileged can drop rights here (root with a working setpriv;
/// no_setpriv() in support/probe.h says why not).
bool can_run_unprivileged();

/// Whether prlimit is there to run kelmo under resource limits.
bool can_limit();
/// Runs kelmo in dir under prlimit with limits such as "--fsize=2048".
RunResult run_limited(const TempDir& dir, const std::vector<std::string>& limits,
                      const std::vector<std::string>& args);
/// Runs kelmo in dir with its address space limited to `bytes` (and its
/// stack to 8 MiB, so that what a thread costs does not depend on the caller).
RunResult run_with_memory(const TempDir& dir, std::uint64_t bytes, const std::vector<std::string>& args);
/// The smallest address space, in steps of 64 KiB, under which kelmo with
/// these arguments ends with exit code 0; 0 when not even 1 GiB is enough.
std::uint64_t least_memory(const TempDir& dir, const std::vector<std::string>& args);
/// Why kelmo cannot be run under an address-space limit here (no prlimit, or
/// a build with AddressSanitizer, whose shadow memory takes terabytes of
/// address space); empty when it can.
std::string why_no_memory_limit();

/// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// Writes bytes to a file (creating parents is the caller's job).
void write_file(const std::string& path, const std::string& bytes);
/// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace kelmo::testing

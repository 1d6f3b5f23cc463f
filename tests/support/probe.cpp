/*
 * Looks up programs on PATH and finds out, tool by tool, whether one really works here by running
 * a harmless command with it. Each probe passes its tool's name and arguments to try_program,
 * which resolves the name with find_program, runs it through run_kelmo with the binary replaced,
 * and turns the result into a skip reason. The answers sit in function-local statics, so a tool
 * starts at the first call of its probe and later calls return the same string.
 */
#include "support/probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "support/run_binary.h"

namespace kelmo::testing {
namespace {

// Runs `name args...` once; empty when it exits 0, otherwise why it cannot
// `what`, with the program's own complaint where it gives one.
std::string try_program(const std::string& name, const std::vector<std::string>& args, const std::string& what) {
  RunOptions opts;
  opts.binary = find_program(name);
  // This must return before the run: run_kelmo takes an empty binary to mean the kelmo under test.
  if (opts.binary.empty()) return "cannot " + what + ": " + name + " is not on PATH";
  RunResult r = run_kelmo(args, opts);
  if (r.code == 0) return {};
  std::string_view complaint = text::trim(r.err);
  complaint = complaint.substr(0, complaint.find('\n'));
  // The child in run_kelmo exits 127 without a word when execve fails, so 127 with nothing on
  // stderr is read as a failed start.
  if (complaint.empty() && r.code == 127) return "cannot " + what + ": " + name + " cannot be started";
  if (complaint.empty()) return "cannot " + what + ": " + name + " exits with " + std::to_string(r.code);
  return "cannot " + what + ": " + std::string(complaint);
}

}  // namespace

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    std::size_t end = dirs.find(':');
    std::string_view dir = dirs.substr(0, end);
    // Cuts off the entry just taken: "/usr/bin:/bin" leaves "/bin", then an empty view, which ends
    // the loop.
    dirs = end == std::string_view::npos ? std::string_view() : dirs.substr(end + 1);
    if (dir.empty()) continue;  // the working directory: never where a tool is meant to come from
    std::string candidate = std::string(dir) + "/" + name;
    struct stat st {};
    // Directories can pass the X_OK check too, hence the test for a regular file.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

const std::string& no_net_namespace() {
  static const std::string why = try_program("unshare", {"--net", "true"}, "make a network namespace");
  return why;
}

const std::string& no_script() {
  static const std::string why = try_program("script", {"-q", "-c", "true", "/dev/null"}, "run a program on a terminal");
  return why;
}

const std::string& no_setpriv() {
  static const std::string why =
      geteuid() != 0 ? std::string("needs root to run a program as another user")
                     : try_program("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "true"},
                                   "run a program as another user");
  return why;
}

const std::string& no_ping() {
  static const std::string why = try_program("ping", {"-c", "1", "-W", "5", "127.0.0.1"}, "ping 127.0.0.1");
  return why;
}

const std::string& no_prlimit() {
  static const std::string why = try_program("prlimit", {"--core=0", "true"}, "run a program under a lowered limit");
  return why;
}

}  // namespace kelmo::testing

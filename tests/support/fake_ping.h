// A fake system ping for the ping command's tests: a shell script named "ping"
// in a directory of its own, to be put first on PATH. For each host (its last
// argument) it records its arguments and answers with what the test set: the
// bytes of its standard output and error and an exit code. It can also hold
// every call until a given number of them have started.
#pragma once

#include <cstddef>
#include <string>

#include "support/run_binary.h"

namespace kelmo::testing {

class FakePing {
 public:
  FakePing();

  /// What the fake prints and returns when pinging `host`; replaces the last answer whole.
  void answer(const std::string& host, const std::string& out, int code = 0, const std::string& err = {});
  /// Makes every later call wait, before it answers, until `calls` calls with
  /// different hosts have started: a run passes only when they all run at once.
  /// A call that waits in vain for a minute (a hang, not a slow machine) exits
  /// with 99 and says so on standard error, and so do the calls after it.
  void wait_for_all(std::size_t calls);
  /// The arguments of the last call for `host` as "[arg][arg]...", empty when not called.
  std::string args(const std::string& host) const;
  /// The directory holding the fake.
  const std::string& dir() const { return dir_.path(); }
  /// PATH with the fake's directory first.
  std::string path_env() const;

 private:
  TempDir dir_;
};

}  // namespace kelmo::testing

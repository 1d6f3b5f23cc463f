// A fake system ping for the ping command's tests: a shell script named "ping"
// in a directory of its own, to be put first on PATH. For each host (its last
// argument) it records its arguments and answers with what the test set: the
// bytes of its standard output and error, an exit code, a delay.
#pragma once

#include <string>

#include "support/run_binary.h"

namespace kelmo::testing {

class FakePing {
 public:
  FakePing();

  /// What the fake prints and returns when pinging `host`; replaces the last answer whole.
  void answer(const std::string& host, const std::string& out, int code = 0, const std::string& err = {},
              const std::string& sleep_seconds = {});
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

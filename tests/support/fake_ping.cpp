#include "support/fake_ping.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace kelmo::testing {
namespace {

// Per-host files keep concurrent calls apart.
constexpr const char* kScript = R"sh(#!/bin/sh
dir=$(dirname "$0")
for last in "$@"; do :; done
printf '[%s]' "$@" > "$dir/args-$last"
if [ -f "$dir/sleep-$last" ]; then sleep "$(cat "$dir/sleep-$last")"; fi
if [ -f "$dir/out-$last" ]; then cat "$dir/out-$last"; fi
if [ -f "$dir/err-$last" ]; then cat "$dir/err-$last" >&2; fi
code=0
if [ -f "$dir/code-$last" ]; then code=$(cat "$dir/code-$last"); fi
exit "$code"
)sh";

}  // namespace

FakePing::FakePing() {
  write_file(dir_ / "ping", kScript);
  ::chmod((dir_ / "ping").c_str(), 0755);
}

void FakePing::answer(const std::string& host, const std::string& out, int code, const std::string& err,
                      const std::string& sleep_seconds) {
  write_file(dir_ / ("out-" + host), out);
  write_file(dir_ / ("code-" + host), std::to_string(code));
  // A new answer replaces the whole old one: no standard error or delay left over.
  std::error_code ignored;
  std::filesystem::remove(dir_ / ("err-" + host), ignored);
  std::filesystem::remove(dir_ / ("sleep-" + host), ignored);
  if (!err.empty()) write_file(dir_ / ("err-" + host), err);
  if (!sleep_seconds.empty()) write_file(dir_ / ("sleep-" + host), sleep_seconds);
}

std::string FakePing::args(const std::string& host) const { return read_file(dir_ / ("args-" + host)); }

std::string FakePing::path_env() const {
  const char* path = std::getenv("PATH");
  return dir_.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

}  // namespace kelmo::testing

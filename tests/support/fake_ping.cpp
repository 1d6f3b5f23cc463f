#include "support/fake_ping.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace kelmo::testing {
namespace {

// Per-host files keep concurrent calls apart. The barrier: each call makes a
// FIFO of its own under started/ and opens it to read, which blocks until a
// writer opens it; the call that finds all of them there (the mkdir elects
// one) opens every other FIFO to write, so no call is let go before the last
// has started and none is missed.
constexpr const char* kScript = R"sh(#!/bin/sh
dir=$(dirname "$0")
for last in "$@"; do :; done
printf '[%s]' "$@" > "$dir/args-$last"
if [ -f "$dir/calls" ]; then
  calls=$(cat "$dir/calls")
  mine="$dir/started/$last"
  vain() {
    : > "$dir/broken"
    echo "fake ping: $last waited a minute for $calls calls at once; $(ls "$dir/started" | wc -l) started" >&2
    exit 99
  }
  if [ -e "$dir/broken" ]; then
    echo "fake ping: $last came after a call that waited in vain for $calls calls at once" >&2
    exit 99
  fi
  mkfifo "$mine"
  if [ "$(ls "$dir/started" | wc -l)" -ge "$calls" ] && mkdir "$dir/released" 2>/dev/null; then
    for other in "$dir"/started/*; do
      if [ "$other" != "$mine" ]; then timeout 60 sh -c ': > "$1"' sh "$other" || vain; fi
    done
  else
    timeout 60 cat "$mine" > /dev/null || vain
  fi
fi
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

void FakePing::answer(const std::string& host, const std::string& out, int code, const std::string& err) {
  write_file(dir_ / ("out-" + host), out);
  write_file(dir_ / ("code-" + host), std::to_string(code));
  // A new answer replaces the whole old one: no standard error left over.
  std::error_code ignored;
  std::filesystem::remove(dir_ / ("err-" + host), ignored);
  if (!err.empty()) write_file(dir_ / ("err-" + host), err);
}

void FakePing::wait_for_all(std::size_t calls) {
  std::error_code ignored;  // a directory that is not there fails every call loudly
  std::filesystem::create_directory(dir_ / "started", ignored);
  write_file(dir_ / "calls", std::to_string(calls));
}

std::string FakePing::args(const std::string& host) const { return read_file(dir_ / ("args-" + host)); }

std::string FakePing::path_env() const {
  const char* path = std::getenv("PATH");
  return dir_.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

}  // namespace kelmo::testing

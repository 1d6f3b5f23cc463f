#!/bin/sh
# Installs what kelmo needs on Debian 12. With --test, also what the tests use;
# with --fuzz, also the clang that builds the libFuzzer targets.
set -eu
build="g++ cmake ninja-build zlib1g-dev libbz2-dev libfmt-dev libssl-dev libncurses-dev ca-certificates"
test_extra="libgtest-dev libbenchmark-dev iputils-ping zip unzip python3 util-linux"
# clang 14, Debian 12's default, lacks std::expected with libstdc++ 12.
fuzz_extra="clang-19 libclang-rt-19-dev"
pkgs="$build"
for arg in "$@"; do
  case "$arg" in
    --test) pkgs="$pkgs $test_extra" ;;
    --fuzz) pkgs="$pkgs $fuzz_extra" ;;
    *) echo "usage: $0 [--test] [--fuzz]" >&2; exit 2 ;;
  esac
done
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing
fi

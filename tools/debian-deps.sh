#!/bin/sh
# Installs what kelmo needs on Debian 12. With --test, also what the tests use.
set -eu
build="g++ cmake ninja-build zlib1g-dev libbz2-dev libfmt-dev libssl-dev libncurses-dev ca-certificates"
test_extra="libgtest-dev libbenchmark-dev iputils-ping zip unzip python3 util-linux"
pkgs="$build"
[ "${1:-}" = "--test" ] && pkgs="$build $test_extra"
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

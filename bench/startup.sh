#!/usr/bin/env bash
# Start-up cost: `kelmo url a` against /bin/true (the bar is 2x).
set -euo pipefail
kelmo=${1:-build/kelmo}
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 50 --runs 2000 "/bin/true" "$kelmo url a"
else
  for cmd in "/bin/true" "$kelmo url a"; do
    start=$(date +%s%N)
    for _ in $(seq 2000); do $cmd >/dev/null; done
    end=$(date +%s%N)
    echo "$cmd: $(( (end - start) / 2000000 )).$(( (end - start) / 2000 % 1000 )) ms per run"
  done
fi

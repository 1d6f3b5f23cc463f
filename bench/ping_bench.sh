#!/usr/bin/env bash
# Fifty loopback hosts (127.0.0.1 to 127.0.0.50), three echo requests each:
# `kelmo ping -c 3` against fifty system pings started at once, and against
# fping when it is installed. Nothing leaves the machine.
# Usage: bench/ping_bench.sh [path/to/kelmo] [runs]
set -euo pipefail
kelmo=$(realpath "${1:-build/kelmo}")
runs=${2:-5}
hosts=$(seq -f '127.0.0.%g' 1 50 | tr '\n' ' ')

parallel="for h in $hosts; do ping -c 3 \$h >/dev/null & done; wait"
commands=("$kelmo ping -c 3 $hosts" "bash -c '$parallel'")
names=("kelmo ping -c 3 (50 hosts)" "50 parallel ping -c 3")
if command -v fping >/dev/null; then
  commands+=("fping -q -c 3 $hosts")
  names+=("fping -c 3 (50 hosts)")
fi

if command -v hyperfine >/dev/null; then
  args=(--warmup 1 --runs "$runs" -i)
  for i in "${!commands[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
  hyperfine "${args[@]}"
else
  for i in "${!commands[@]}"; do
    start=$(date +%s.%N)
    for _ in $(seq "$runs"); do bash -c "${commands[$i]}" >/dev/null 2>&1 || true; done
    end=$(date +%s.%N)
    echo "${names[$i]}: $(echo "($end - $start) / $runs" | bc -l | cut -c1-5) s per run"
  done
fi

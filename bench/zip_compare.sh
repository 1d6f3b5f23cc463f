#!/usr/bin/env bash
# The zip command against its peers, side by side in one run (hyperfine):
#   large  ~300 MB archive of 268 Deflate members    bar: at most bsdtar
#   small  20,000 small members                      bar: at most bsdtar (100 ms poll included)
#   bzip2  ~50 MB of BZip2 members                   bar: at most Python's zipfile
#   list   listing 20,000 members                    bar: at most `unzip -l`
# Names are GBK; kelmo decodes them (-c gbk), the peers keep them raw.
# usage: bench/zip_compare.sh [path/to/kelmo] [scenario...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kelmo=$(realpath "${1:-build/kelmo}")
shift || true
scenarios=${*:-large small bzip2 list}
work=${ZIP_BENCH_DIR:-/tmp/kelmo-zip-bench}
runs=${RUNS:-5}
mkdir -p "$work"
cd "$work"

for s in large small bzip2; do
  [ -f "$s.zip" ] || python3 "$here/zip_make.py" "$s" "$s.zip"
done

extract() {
  local zip=$1
  local cmds=(
    "$kelmo zip -c gbk -o out/kelmo $zip"
    "unzip -q -o $zip -d out/unzip"
    "mkdir -p out/bsdtar && bsdtar -xf $zip -C out/bsdtar"
    "python3 -m zipfile -e $zip out/python"
  )
  command -v 7z >/dev/null && cmds+=("7z x -y -bd -oout/7z $zip >/dev/null")
  hyperfine --warmup 1 --runs "$runs" --prepare "rm -rf out && mkdir out" --output=null \
    --export-markdown "result-$zip.md" "${cmds[@]}"
  rm -rf out
}

for s in $scenarios; do
  case $s in
    large) extract large.zip ;;
    small) extract small.zip ;;
    bzip2) extract bzip2.zip ;;
    list)
      hyperfine -N --warmup 3 --runs $((runs * 6)) --output=null --export-markdown result-list.md \
        "$kelmo zip --list -c gbk small.zip" "unzip -l small.zip" "unzip -Z1 small.zip"
      ;;
  esac
done

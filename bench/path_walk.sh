#!/usr/bin/env bash
# The path walk over a tree of 100,000 entries against find (the bar is 1.5x).
set -euo pipefail
kelmo=${1:-build/kelmo}
tree=${TREE:-/tmp/kelmo-bench-tree-100k}
if [ ! -d "$tree" ]; then
  mkdir -p "$tree"
  python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
# 100 directories of 10 GBK-named subdirectories of 99 GBK-named files each.
n = 0
for a in range(100):
    da = os.path.join(root, f"d{a:03}")
    os.mkdir(da); n += 1
    for b in range(10):
        db = os.fsencode(da) + b"/" + "\u76ee\u5f55".encode("gbk") + str(b).encode()
        os.mkdir(db); n += 1
        for c in range(99):
            open(db + b"/" + "\u6587\u4ef6".encode("gbk") + str(c).encode() + b".txt", "wb").close(); n += 1
print(n, "entries")
PY
fi
hyperfine -N --warmup 3 --runs 20 "find $tree" "$kelmo path $tree" "$kelmo path -c gbk $tree" --output=null

#!/usr/bin/env bash
# Whole-command times of `kelmo file` against iconv (and uconv where
# installed) on about 100 MB of Chinese text, output to /dev/null. The bar:
# kelmo at most 0.67x the fastest peer.
#
#   bench/compare_file.sh [path/to/kelmo]      (DIR=... keeps the data elsewhere)
#
# The text: common characters (GB2312 level 1 for the simplified text, the
# common Big5 characters for the traditional one) drawn with a skewed
# frequency, full-width punctuation, an ASCII word or number now and then,
# a line break about every 40 characters.
set -euo pipefail
kelmo=${1:-build-rel/kelmo}
dir=${DIR:-/tmp/kelmo-bench-file}
mkdir -p "$dir"

if [ ! -s "$dir/zh.gbk" ] || [ ! -s "$dir/zh.big5" ]; then
  python3 - "$dir" <<'PY'
import random, sys
out = sys.argv[1]
rng = random.Random(2024)

def chars(codec, rows, trails, last=None):
    cs = []
    for a in rows:
        for b in trails:
            if last and (a << 8 | b) > last:
                continue
            try:
                cs.append(bytes([a, b]).decode(codec))
            except UnicodeDecodeError:
                pass
    rng.shuffle(cs)
    return cs

def text(cs, size):
    words = ["2024", "CPU", "Linux", "100", "API", "3.5", "OK", "http"]
    parts, n, col = [], 0, 0
    while n < size:
        u = rng.random()
        if u < 0.04:
            p = rng.choice(words)
        elif u < 0.10:
            p = "\u3002" if rng.random() < 0.33 else "\uff0c"
        else:
            p = cs[int(rng.random() ** 3 * (len(cs) - 1))]
        col += 1
        if col >= 40 and rng.random() < 0.25:
            p += "\n"
            col = 0
        parts.append(p)
        n += len(p) * 2
    return "".join(parts)

simplified = text(chars("gb2312", range(0xB0, 0xD8), range(0xA1, 0xFF)), 100 << 20)
# Big5 A440..C67E, which every Big5 variant reads alike
traditional = text(chars("big5", range(0xA4, 0xC7), list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF)), 0xC67E), 100 << 20)
open(f"{out}/zh.gbk", "wb").write(simplified.encode("gbk"))
open(f"{out}/zh.gb18030", "wb").write(simplified.encode("gb18030"))
open(f"{out}/zh.utf8", "wb").write(simplified.encode("utf-8"))
open(f"{out}/zh.big5", "wb").write(traditional.encode("big5"))
PY
fi
ls -l "$dir"

have_uconv=0
command -v uconv >/dev/null && have_uconv=1

# compare NAME KELMO-ARGS FILE PEER-COMMAND...
compare() {
  local name=$1 args=$2 file=$3
  shift 3
  local cmds=("$kelmo file $args $file")
  for peer in "$@"; do cmds+=("$peer $file"); done
  hyperfine -N --warmup 1 --runs ${RUNS:-5} --output=null --export-json "$dir/$name.json" "${cmds[@]}" >/dev/null
  python3 - "$dir/$name.json" "$name" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
kelmo, peers = r[0], r[1:]
best = min(peers, key=lambda p: p["mean"])
print(f"{sys.argv[2]}: kelmo {kelmo['mean']*1000:.0f} ms; " +
      ", ".join(f"{p['command'].split()[0]} {p['mean']*1000:.0f} ms" for p in peers) +
      f"; ratio to the fastest peer {kelmo['mean'] / best['mean']:.2f} (bar 0.67)")
PY
}

peers_gbk=("iconv -f GBK -t UTF-8")
peers_gb18030=("iconv -f GB18030 -t UTF-8")
peers_big5=("iconv -f BIG5 -t UTF-8" "iconv -f BIG5-HKSCS -t UTF-8")
peers_to_gbk=("iconv -f UTF-8 -t GBK")
if [ $have_uconv = 1 ]; then
  peers_gbk+=("uconv -f gbk -t utf-8")
  peers_gb18030+=("uconv -f gb18030 -t utf-8")
  peers_big5+=("uconv -f big5 -t utf-8")
  peers_to_gbk+=("uconv -f utf-8 -t gbk")
fi

compare gbk_to_utf8 "-c gbk" "$dir/zh.gbk" "${peers_gbk[@]}"
compare gb18030_to_utf8 "-c gb18030" "$dir/zh.gb18030" "${peers_gb18030[@]}"
compare big5_to_utf8 "-c big5" "$dir/zh.big5" "${peers_big5[@]}"
compare utf8_to_gbk "-c utf8 -C gbk" "$dir/zh.utf8" "${peers_to_gbk[@]}"

# Peak memory of each kelmo run (the bar: the file, its text and its encoded bytes).
for run in "-c gbk zh.gbk" "-c big5 zh.big5" "-c utf8 -C gbk zh.utf8"; do
  set -- $run
  file=${!#}
  rss=$( { /usr/bin/time -f %M "$kelmo" file "${@:1:$#-1}" "$dir/$file" >/dev/null; } 2>&1 | tail -1)
  echo "peak RSS of file $run: $((rss / 1024)) MiB (file $(( $(stat -c %s "$dir/$file") >> 20 )) MiB)"
done

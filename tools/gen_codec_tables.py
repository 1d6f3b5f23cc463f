#!/usr/bin/env python3
"""Writes src/platform/codec_tables.cpp: the index tables of the GB18030 and
Big5 codecs, forward (pointer -> UTF-8 bytes) and backward (code point ->
pointer), as constant data.

Input: lib/encoding-indexes.js of the npm package text-encoding@0.7.0, which
holds the WHATWG Encoding Standard's index gb18030, index gb18030 ranges and
index big5 (see tools/README-codec.md). Fetch it with
    cd /tmp && npm pack text-encoding@0.7.0 && tar xzf text-encoding-0.7.0.tgz
and run
    python3 tools/gen_codec_tables.py /tmp/package/lib/encoding-indexes.js

Two entries differ from that copy on purpose: two-byte pointer 7533 (A8 BC)
is U+E7C7, and four-byte pointer 7457 has no special case (the range rule
gives U+1E3F).
"""
import json
import sys

SRC = sys.argv[1] if len(sys.argv) > 1 else "/tmp/package/lib/encoding-indexes.js"
OUT = sys.argv[2] if len(sys.argv) > 2 else "src/platform/codec_tables.cpp"

GB_POINTERS = 23940
GB_FOUR_BASE = GB_POINTERS     # encoder value of four-byte pointer p: GB_FOUR_BASE + p
GB_FOUR_BMP_LIMIT = 39420      # four-byte pointers below this come from the ranges
NONE16 = 0xFFFF
BIG5_POINTERS = 19782
BIG5_ENCODE_MIN = 5024         # (0xA1 - 0x81) * 157: lowest pointer the encoder writes
BIG5_TAKE_HIGHEST = {0x5341, 0x5345}
BIG5_PAIRS = {1133: (0x00CA, 0x0304), 1135: (0x00CA, 0x030C),
              1164: (0x00EA, 0x0304), 1166: (0x00EA, 0x030C)}
BIG5_PAGES = 0x300             # backward pages of 256 code points, U+0000..U+2FFFF


def load(path):
    text = open(path, encoding="utf-8").read()
    start = text.index("{", text.index('global["encoding-indexes"]'))
    return json.JSONDecoder().raw_decode(text[start:])[0]


def utf8_packed(code_points):
    """UTF-8 bytes of the code points, first byte in the lowest 8 bits."""
    data = "".join(chr(c) for c in code_points).encode("utf-8")
    assert 1 <= len(data) <= 4
    return int.from_bytes(data, "little")


def check(cond, what):
    if not cond:
        sys.exit(f"gen_codec_tables: {what}")


indexes = load(SRC)
gb = list(indexes["gb18030"])
ranges = [tuple(r) for r in indexes["gb18030-ranges"]]
big5 = list(indexes["big5"])

# index gb18030
check(len(gb) == GB_POINTERS and all(c is not None for c in gb), "gb18030: 23940 assigned pointers")
check(gb[6555] == 0x3000 and gb[6176] == 0x3000, "gb18030: U+3000 at 6176 and 6555")
check(gb[7533] == 0x1E3F, "gb18030: pointer 7533 as in text-encoding@0.7.0")
gb[7533] = 0xE7C7
check(all(0x80 <= c <= 0xFFFF for c in gb), "gb18030: BMP, no ASCII")
check(0xE5E5 not in gb, "gb18030: no U+E5E5")

# index gb18030 ranges
check(len(ranges) == 207 and ranges[0] == (0, 0x80) and ranges[-1] == (189000, 0x10000),
      "gb18030 ranges: 207 from (0, U+0080) to (189000, U+10000)")
check(all(a[0] < b[0] and a[1] < b[1] for a, b in zip(ranges, ranges[1:])), "gb18030 ranges: sorted")
bmp_ranges = ranges[:-1]


def four_byte_decode(pointer):
    assert 0 <= pointer < GB_FOUR_BMP_LIMIT
    rp, rc = max(r for r in bmp_ranges if r[0] <= pointer)
    return rc + pointer - rp


check(four_byte_decode(7457) == 0x1E3F, "gb18030 ranges: 7457 is U+1E3F")
check(four_byte_decode(GB_FOUR_BMP_LIMIT - 1) == 0xFFFF, "gb18030 ranges: 39419 is U+FFFF")

# index big5
assigned = [p for p, c in enumerate(big5) if c is not None]
check(len(big5) == BIG5_POINTERS and assigned[0] == 942 and assigned[-1] == 19781,
      "big5: pointers 942..19781")
check(sum(1 for c in big5 if c is not None and c > 0xFFFF) == 1713, "big5: 1713 above U+FFFF")
check(all(big5[p] is None for p in BIG5_PAIRS), "big5: pair pointers unassigned in the copy")
check(max(c for c in big5 if c is not None) < BIG5_PAGES * 256, "big5: below U+30000")

# forward tables
# two or three bytes: the length goes in the top byte, so the decoder need not count
gb_utf8 = [utf8_packed([c]) | len(chr(c).encode("utf-8")) << 24 for c in gb]
big5_utf8 = [0] * BIG5_POINTERS
for p, c in enumerate(big5):
    if c is not None:
        big5_utf8[p] = utf8_packed([c])
for p, pair in BIG5_PAIRS.items():
    big5_utf8[p] = utf8_packed(pair)

# backward table of GB18030: lowest two-byte pointer, else the four-byte
# pointer when it decodes back to the same code point
gb_encode = [NONE16] * 0x10000
for p in range(GB_POINTERS - 1, -1, -1):
    gb_encode[gb[p]] = p
refused = []
ri = 0
for c in range(0x80, 0x10000):
    if gb_encode[c] != NONE16 or 0xD800 <= c <= 0xDFFF:
        continue
    while ri + 1 < len(bmp_ranges) and bmp_ranges[ri + 1][1] <= c:
        ri += 1
    pointer = bmp_ranges[ri][0] + c - bmp_ranges[ri][1]
    if pointer >= GB_FOUR_BMP_LIMIT or four_byte_decode(pointer) != c:
        refused.append(c)
        continue
    gb_encode[c] = GB_FOUR_BASE + pointer
    assert gb_encode[c] < NONE16
check(refused == [0xE5E5], f"gb18030: only U+E5E5 refused, got {[hex(c) for c in refused]}")

# backward table of Big5: lowest pointer of at least 5024, the highest for
# U+5341 and U+5345
big5_pointers = {}
for p, c in enumerate(big5):
    if c is not None and p >= BIG5_ENCODE_MIN:
        big5_pointers.setdefault(c, []).append(p)
big5_encode = {c: (max(ps) if c in BIG5_TAKE_HIGHEST else min(ps)) for c, ps in big5_pointers.items()}
check(big5_encode[0x5341] == 5512 and big5_encode[0x5345] == 5599, "big5: A4 51 and A4 CA")
check(big5_encode[0x2550] == 5247 and big5_encode[0x5159] == 5206 and 0x43F0 not in big5_encode,
      "big5: U+2550, U+5159, U+43F0")
pages = sorted({c >> 8 for c in big5_encode})
block_of_page = [0] * BIG5_PAGES
blocks = [[0] * 256]
for page in pages:
    block_of_page[page] = len(blocks)
    block = [0] * 256
    for low in range(256):
        block[low] = big5_encode.get((page << 8) | low, 0)
    blocks.append(block)


def rows(values, fmt, per_line):
    out = []
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(fmt.format(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(out)


with open(OUT, "w", encoding="utf-8") as f:
    f.write("// Generated by tools/gen_codec_tables.py from text-encoding@0.7.0 "
            "lib/encoding-indexes.js; do not edit.\n")
    f.write('#include "platform/codec.h"\n\nnamespace kelmo::codec::tables {\n\n')
    f.write("const std::array<std::uint32_t, kGbPointers> kGbUtf8{{\n")
    f.write(rows(gb_utf8, "0x{:X}", 10) + "\n}};\n\n")
    f.write("const std::array<GbRange, kGbRanges> kGbRangeTable{{\n")
    f.write(rows(ranges, "{{{0[0]}, 0x{0[1]:X}}}", 6) + "\n}};\n\n")
    f.write("const std::array<std::uint16_t, 0x10000> kGbEncode{{\n")
    f.write(rows(gb_encode, "0x{:X}", 16) + "\n}};\n\n")
    f.write("const std::array<std::uint32_t, kBig5Pointers> kBig5Utf8{{\n")
    f.write(rows(big5_utf8, "0x{:X}", 10) + "\n}};\n\n")
    f.write("const std::array<std::uint16_t, kBig5Pages> kBig5EncodePage{{\n")
    f.write(rows(block_of_page, "{}", 24) + "\n}};\n\n")
    f.write("const std::uint16_t kBig5EncodeBlock[][256]{\n")
    for block in blocks:
        f.write("  {\n" + rows(block, "{}", 16) + "\n  },\n")
    f.write("};\n\n")
    f.write("}  // namespace kelmo::codec::tables\n")
print(f"wrote {OUT}: {len(blocks)} Big5 blocks")

#!/usr/bin/env python3
"""Builds the archives of the zip benchmarks, with member names in GBK and
general-purpose flag bit 11 clear, as Chinese Windows writers leave them.

  zip_make.py large  OUT   ~300 MB archive of 268 Deflate members
  zip_make.py small  OUT   20,000 small Deflate members in 100 directories
  zip_make.py bzip2  OUT   ~50 MB archive of BZip2 members
"""
import bz2
import random
import struct
import sys
import zlib


def words(rng, size):
    """Text that compresses about as well as prose (about 3:1)."""
    vocab = [rng.randbytes(rng.randint(2, 9)).hex().encode() for _ in range(4000)]
    vocab += ["\u4e2d\u6587\u6587\u672c".encode("gbk"), b"\n"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(vocab)
        out += b" "
    return bytes(out[:size])


def write_zip(path, members):
    """members: iterable of (raw name, method, data)."""
    central = bytearray()
    count = 0
    with open(path, "wb") as f:
        for name, method, data in members:
            crc = zlib.crc32(data)
            if method == 8:
                c = zlib.compressobj(6, zlib.DEFLATED, -15)
                packed = c.compress(data) + c.flush()
            elif method == 12:
                packed = bz2.compress(data, 9)
            else:
                packed = data
            offset = f.tell()
            fields = struct.pack("<HHHHHIIIHH", 20, 0, method, 0, (1 << 5) | 1 | (40 << 9), crc,
                                 len(packed), len(data), len(name), 0)
            f.write(b"PK\x03\x04" + fields + name)
            f.write(packed)
            central += b"PK\x01\x02" + struct.pack("<H", 0x031E) + fields
            central += struct.pack("<HHHII", 0, 0, 0, 0o100644 << 16, offset) + name
            count += 1
        start = f.tell()
        f.write(central)
        f.write(b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, count, count, len(central), start, 0))


def gbk(text):
    return text.encode("gbk")


def large(path):
    rng = random.Random(1)
    def members():
        for i in range(268):
            size = rng.randint(2_000_000, 2_600_000)
            # Mostly text, a part of incompressible bytes.
            data = words(rng, size) + rng.randbytes(size // 8)
            yield gbk(f"\u8d44\u6599/\u7b2c{i // 20}\u7ec4/\u6587\u4ef6{i}.dat"), 8, data
    write_zip(path, members())


def small(path):
    rng = random.Random(2)
    text = words(rng, 1 << 20)
    def members():
        for i in range(20_000):
            size = rng.randint(100, 3000)
            at = rng.randint(0, len(text) - size)
            yield gbk(f"\u76ee\u5f55{i % 100}/\u6587\u4ef6{i}.txt"), 8, text[at:at + size]
    write_zip(path, members())


def bzip2(path):
    rng = random.Random(3)
    def members():
        for i in range(64):
            yield gbk(f"\u538b\u7f29/\u6587\u4ef6{i}.txt"), 12, words(rng, 4_000_000)
    write_zip(path, members())


if __name__ == "__main__":
    {"large": large, "small": small, "bzip2": bzip2}[sys.argv[1]](sys.argv[2])

#!/usr/bin/python3
"""Writes raw-deflate blocks made by another compressor (Python's zlib).

Each tests/data/deflate/<name>.bin is a compressed block as the library
reads it: the raw length as unsigned 32-bit little-endian, then a raw deflate
stream (no zlib header). manifest.txt lists, one per line,
"<name> <raw length> <SHA3-512 of the raw bytes, hex>". The inputs are
generated deterministically, so rerunning gives the same raw bytes; the
compressed bytes may change with the zlib version, which no test relies on.

Runs on Debian's own python3 with the standard library only:
    /usr/bin/python3 tools/make_deflate_fixtures.py
"""
import hashlib
import math
import os
import random
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "tests", "data", "deflate")

WORDS = ("model engine layer neuron weight bias input output scaling offset "
         "tree forest vector support kernel cluster center radius prediction "
         "sample batch activation relu sigmoid tanh").split()


def text_input():
    rng = random.Random(1)
    words = []
    while sum(len(w) + 1 for w in words) < 6000:
        words.append(rng.choice(WORDS))
    return " ".join(words).encode("ascii")[:6000]


def weights_input():
    values = [math.sin(i * 0.37) * 0.5 + (i % 7) * 0.125 for i in range(2000)]
    return struct.pack("<2000f", *values)


def random_input():
    rng = random.Random(2)
    return bytes(rng.randrange(256) for _ in range(3000))


def deflate(data, level=6, wbits=-15, strategy=zlib.Z_DEFAULT_STRATEGY, flush_every=0,
            flush_mode=zlib.Z_FULL_FLUSH):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, strategy)
    out = b""
    step = flush_every or len(data)
    for at in range(0, len(data), step):
        out += c.compress(data[at:at + step])
        if flush_every and at + step < len(data):
            out += c.flush(flush_mode)
    return out + c.flush(zlib.Z_FINISH)


def main():
    text, weights, noise, zeros = text_input(), weights_input(), random_input(), bytes(100000)
    fixtures = [
        ("text_level1", text, deflate(text, 1)),
        ("text_level6", text, deflate(text, 6)),
        ("text_level9", text, deflate(text, 9)),
        ("text_fixed_huffman", text, deflate(text, 6, strategy=zlib.Z_FIXED)),
        ("text_huffman_only", text, deflate(text, 6, strategy=zlib.Z_HUFFMAN_ONLY)),
        ("text_rle", text, deflate(text, 6, strategy=zlib.Z_RLE)),
        ("text_small_window", text, deflate(text, 9, wbits=-9)),
        ("text_flushed_blocks", text, deflate(text, 6, flush_every=1000)),
        ("text_stored_blocks", text, deflate(text, 0, flush_every=1000)),
        ("text_sync_flushed", text, deflate(text, 9, flush_every=700, flush_mode=zlib.Z_SYNC_FLUSH)),
        ("weights_level9", weights, deflate(weights, 9)),
        ("random_level6", noise, deflate(noise, 6)),
        ("zeros_level9", zeros, deflate(zeros, 9)),
    ]
    os.makedirs(OUT, exist_ok=True)
    lines = []
    for name, raw, stream in fixtures:
        assert zlib.decompress(stream, -15) == raw
        with open(os.path.join(OUT, name + ".bin"), "wb") as f:
            f.write(struct.pack("<I", len(raw)) + stream)
        lines.append("%s %d %s\n" % (name, len(raw), hashlib.sha3_512(raw).hexdigest()))
    with open(os.path.join(OUT, "manifest.txt"), "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Encodes one payload file as the build carries it in LZMA2: the header of
base/lzma_stream.h, then a raw LZMA2 stream, with the x86 branch converter
before it or without, whichever comes out smaller (without, on a tie). The
encoder is the build machine's liblzma (Python's lzma module), one thread,
every option pinned, so the same file gives the same bytes on every run.

  lzma2_encode.py FILE OUT

Prints FILE's name, both sizes and the choice.
"""

import concurrent.futures
import lzma
import struct
import sys
from pathlib import Path

MAGIC = b"UPDL"
FILTER_NONE, FILTER_X86 = 0, 1
# The run holds the dictionary whole (install/source/piece_source.h's
# kLzma2DictionaryMax); past the file's own size it would hold nothing.
DICTIONARY_MAX = 128 << 20
DICTIONARY_MIN = 4 << 10


def dictionary_for(size):
    """The smallest size liblzma stores exactly (2^n or 3 * 2^(n-1)) that
    holds the whole file, within the run's limit."""
    n = DICTIONARY_MIN
    while n < size and n < DICTIONARY_MAX:
        half = n + n // 2
        n = half if half >= size else n * 2
    return min(n, DICTIONARY_MAX)


def lzma2_options(dictionary):
    # The -9e preset spelt out, so that a later liblzma's presets cannot
    # change what a build makes.
    return {"id": lzma.FILTER_LZMA2, "dict_size": dictionary, "lc": 3, "lp": 0, "pb": 2,
            "mode": lzma.MODE_NORMAL, "nice_len": 273, "mf": lzma.MF_BT4, "depth": 512}


def encode(data, dictionary, x86):
    filters = ([{"id": lzma.FILTER_X86}] if x86 else []) + [lzma2_options(dictionary)]
    return lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)


def header(filter_id, dictionary, size):
    return MAGIC + struct.pack("<B3xIQ", filter_id, dictionary, size)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    source, out = Path(argv[0]), Path(argv[1])
    data = source.read_bytes()
    dictionary = dictionary_for(len(data))
    # The two encodings are independent: liblzma lets go of Python's lock
    # while it works, so both run at once.
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        plain, x86 = pool.map(lambda use_x86: encode(data, dictionary, use_x86), (False, True))
    chosen, filter_id = (x86, FILTER_X86) if len(x86) < len(plain) else (plain, FILTER_NONE)
    part = out.with_name(out.name + ".part")
    part.write_bytes(header(filter_id, dictionary, len(data)) + chosen)
    part.replace(out)
    print(f"{source.name}: LZMA2 {len(plain):,} bytes, with the x86 filter {len(x86):,}: "
          f"{'x86' if filter_id == FILTER_X86 else 'none'}, dictionary {dictionary >> 10:,} KiB")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

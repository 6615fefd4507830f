"""tools/lzma2_encode.py: each file comes out as our header and the smaller
of its two LZMA2 encodings, with and without the x86 branch converter, that
gives the file back; the same file gives the same bytes again.

  python3 lzma2_encode_test.py --source DIR --work DIR
"""

import argparse
import lzma
import random
import struct
import subprocess
import sys
import unittest
from pathlib import Path

ARGS = None


def code_like(size):
    """Bytes like 32-bit code: calls to a few routines by their relative
    address among other bytes, which the branch converter makes alike."""
    rng = random.Random(7)
    routines = [0x1000, 0x2340, 0x5A10, 0x8000]
    out = bytearray()
    while len(out) < size:
        out += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 6)))
        target = rng.choice(routines)
        out += b"\xE8" + struct.pack("<i", target - (len(out) + 5))
    return bytes(out[:size])


def text_like(size):
    words = [b"lantern", b"harbor", b"moon", b"the", b"update", b"writes", b"files"]
    rng = random.Random(3)
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" "
    return bytes(out[:size])


def decode(stream, filter_id, dictionary):
    filters = ([{"id": lzma.FILTER_X86}] if filter_id == 1 else []) + [
        {"id": lzma.FILTER_LZMA2, "dict_size": dictionary}]
    return lzma.decompress(stream, format=lzma.FORMAT_RAW, filters=filters)


class Lzma2EncodeTest(unittest.TestCase):
    def encode(self, name, data):
        source = ARGS.work / name
        source.write_bytes(data)
        out = ARGS.work / (name + ".lzma2")
        done = subprocess.run([sys.executable, str(ARGS.source / "tools" / "lzma2_encode.py"), str(source), str(out)],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return out.read_bytes(), done.stdout

    def test_the_smaller_form_that_gives_the_file_back(self):
        sys.path.insert(0, str(ARGS.source / "tools"))
        import lzma2_encode
        # (name, content, the filter that must win: code gains by the converter, text does not)
        cases = [("code.bin", code_like(300_000), 1), ("text.txt", text_like(300_000), 0),
                 ("empty.bin", b"", 0), ("one.bin", b"\x01", 0)]
        for name, data, winner in cases:
            with self.subTest(name):
                carried, said = self.encode(name, data)
                magic, filter_id, dictionary, size = struct.unpack("<4sB3xIQ", carried[:20])
                self.assertEqual((magic, size), (b"UPDL", len(data)))
                self.assertEqual(dictionary, lzma2_encode.dictionary_for(len(data)))
                self.assertGreaterEqual(dictionary, len(data))
                self.assertEqual(filter_id, winner, said)
                self.assertEqual(decode(carried[20:], filter_id, dictionary), data)
                other = lzma2_encode.encode(data, dictionary, filter_id == 0)
                self.assertLessEqual(len(carried) - 20, len(other))
                self.assertIn("x86" if winner else "none", said)
                self.assertEqual(self.encode(name, data)[0], carried, "not the same bytes again")

    def test_the_dictionary_holds_the_file_within_the_run_s_limit(self):
        sys.path.insert(0, str(ARGS.source / "tools"))
        import lzma2_encode
        for size, dictionary in ((0, 4 << 10), (4097, 6 << 10), (6145, 8 << 10), ((64 << 20) + 1, 96 << 20),
                                 ((128 << 20) + 1, 128 << 20), (4 << 30, 128 << 20)):
            with self.subTest(size):
                self.assertEqual(lzma2_encode.dictionary_for(size), dictionary)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.work.mkdir(parents=True, exist_ok=True)
    unittest.main(argv=[sys.argv[0], *rest])

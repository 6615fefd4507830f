"""Each UpDate.exe links only the decoders its payload needs: the sample's
stored build neither, its zstd build only zstd's, its LZMA2 build only
LZMA2's. What a build holds beyond its resources (the program's own part)
shows which decoders came in.

  python3 decoders_linked_test.py --windows-build-dir DIR
"""

import argparse
import re
import sys
import unittest
from pathlib import Path

ARGS = None
RESOURCE = re.compile(r'^\S+ (?:BIN|ZST|LZM|HASH) "([^"]+)"$', re.MULTILINE)
# The smallest each decoder adds (zstd's about 100 KB, LZMA2's with the x86
# filter about 20 KB); the resources' alignment moves a part by a few bytes.
ZSTD_AT_LEAST = 48 << 10
LZMA2_AT_LEAST = 8 << 10


def program_part(tree: Path) -> int:
    """UpDate.exe's bytes less those of every resource its payload script embeds."""
    exe = tree / "bin" / "UpDate.exe"
    script = (tree / "generated" / "payload.rc").read_text(encoding="utf-8")
    return exe.stat().st_size - sum(Path(path).stat().st_size for path in RESOURCE.findall(script))


class DecodersLinkedTest(unittest.TestCase):
    def test_each_build_carries_only_its_decoders(self):
        root = ARGS.windows_build_dir
        stored, zstd, lzma2 = (program_part(t) for t in (root, root / "zstd", root / "lzma2"))
        report = f"program's part: stored {stored:,}, zstd {zstd:,}, lzma2 {lzma2:,} bytes"
        print(report)
        self.assertGreaterEqual(zstd - stored, ZSTD_AT_LEAST, report)
        self.assertGreaterEqual(lzma2 - stored, LZMA2_AT_LEAST, report)
        # The LZMA2 build holds no zstd decoder.
        self.assertLess(lzma2 - stored, ZSTD_AT_LEAST, report)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows-build-dir", type=Path, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])

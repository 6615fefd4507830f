#!/usr/bin/env python3
"""The build's own check of how much of the player's address space
UpDate.exe takes, once the frames and deltas it carries exist (the
description's reader could count only the files stored whole). Called by
cmake/payload.cmake before anything is linked; the same refusal as the
reader's (update_description.py), at the description's [Payload] line.

  update_image_check.py DESCRIPTION [--entry-list NAME] [KIND NAME CARRIED DECODED]...

The quadruples are those `fptool hashes` takes: KIND is stored, frame, lzma2
or delta, CARRIED the file the build embeds. Exit code 0, or 1 when refused.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import update_description  # noqa: E402


def main(argv):
    if len(argv) < 1:
        print(__doc__, file=sys.stderr)
        return 2
    description, rest = argv[0], argv[1:]
    entry_list = None
    if rest[:1] == ["--entry-list"]:
        entry_list, rest = rest[1].upper(), rest[2:]
    if len(rest) % 4:
        print("update_image_check: the resources come as KIND NAME CARRIED DECODED", file=sys.stderr)
        return 2
    carried, deltas, lzma2, list_size = 0, False, False, None
    for kind, name, path, _ in zip(*[iter(rest)] * 4):
        size = Path(path).stat().st_size
        carried += size
        deltas = deltas or kind == "delta"
        lzma2 = lzma2 or kind == "lzma2"
        if name.upper() == entry_list:
            list_size = size
    problem = update_description.image_problem(carried, deltas, list_size, lzma2)
    if problem is None:
        return 0
    d = update_description.parse(description)
    d.error(update_description.section_line(d, "Payload"), problem)
    print(d.errors[-1], file=sys.stderr)
    print(f"{description}: not built: 1 problem(s)", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""Builds a pair of game-style archives from unpacked Debian packages
(tools/fetch_archive_pair.sh unpacks them and calls this).

    python3 tools/archive_pair.py CACHE --old DIR... --new DIR... --spare DIR...

Each DIR is CACHE/unpacked/PACKAGE_VERSION. A member is named
PACKAGE/PATH-IN-PACKAGE, so that the same library from two builds of one
package has one name.

v1.pak holds every regular file of the kinds a game ships (program code,
images, sounds, translations) from the --old packages, sorted by name.
v2.pak is the update a game would ship after it, in v1's order:
 - every library that a --new package (a later build of an --old one)
   changed, except those above 32 MiB, which this update leaves at the
   earlier build, so that the changed share stays that of a patch;
 - images and sounds replaced by other real ones (--spare packages), each
   taking the place of the unused member of its extension nearest in size;
 - a few members inserted after the third one, so that everything after them
   moves and the table of contents grows;
 - the largest sound dropped.
Nothing depends on the order the file system lists, on times or on chance:
the same packages give the same bytes.

The archive: "GPAK", then little-endian u32 format (1), u32 member count,
u32 table size (the whole header), then per member u16 name length, the
UTF-8 name, u64 offset from the start of the archive, u64 size; the members
follow the table back to back in table order.

Writes CACHE/v1.pak, CACHE/v2.pak (each through a .partial file) and
CACHE/pair.json.
"""

import argparse
import hashlib
import json
import os
import re
import struct
import sys
from pathlib import Path

KIND_OF_EXTENSION = {
    ".so": "code", ".dll": "code", ".exe": "code",
    ".png": "image", ".jpg": "image",
    ".ogg": "sound", ".oga": "sound", ".wav": "sound", ".flac": "sound",
    ".mo": "translation",
}
# A replacement sound in Ogg's audio-only extension takes an .ogg member's place.
EXTENSION_REPLACED = {".oga": ".ogg"}

LIBRARY_UPDATE_MAX = 32 << 20     # larger changed libraries stay at v1's build
SPARE_FILE_MAX = 4 << 20          # spare images above this are wallpapers too big for a patch
SPARE_REPLACE_BUDGET = {"image": 9 << 20, "sound": 4 << 20}
ADWAITA_ICON_STEP = 40            # every n-th spare icon (by name) replaces a small image
INSERT_AFTER = 3
INSERT_BUDGET = 5 << 20
V1_MIN = 1 << 30
V1_MAX = 1_288_490_188            # 1.2 GiB
CHUNK = 8 << 20


def extension(name):
    """.so for lib.so.3 and lib.so.0.7400.6 too."""
    m = re.search(r"\.so(\.\d+)*$", name)
    if m:
        return ".so"
    return os.path.splitext(name)[1].lower()


def package_of(root):
    return root.name.split("_", 1)[0]


def files_of(root):
    """{member name: path} of the package's regular files of a kind shipped."""
    out = {}
    pkg = package_of(root)
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for f in sorted(filenames):
            p = Path(dirpath) / f
            if p.is_symlink() or not p.is_file():
                continue
            if extension(f) not in KIND_OF_EXTENSION:
                continue
            out[pkg + "/" + p.relative_to(root).as_posix()] = p
    return out


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(CHUNK)
            if not b:
                break
            h.update(b)
    return h.hexdigest()


def header(entries):
    """entries: [(name, size)] in archive order -> (header bytes, offsets)."""
    names = [n.encode("utf-8") for n, _ in entries]
    table = 16 + sum(2 + len(n) + 16 for n in names)
    parts = [b"GPAK", struct.pack("<III", 1, len(entries), table)]
    offsets = []
    at = table
    for n, (_, size) in zip(names, entries):
        parts.append(struct.pack("<H", len(n)) + n + struct.pack("<QQ", at, size))
        offsets.append(at)
        at += size
    return b"".join(parts), offsets


def write_pak(dest, members):
    """members: [(name, path)] in archive order. Returns the record of it."""
    entries = [(n, p.stat().st_size) for n, p in members]
    head, _ = header(entries)
    h = hashlib.sha256(head)
    partial = dest.with_name(dest.name + ".partial")
    with open(partial, "wb") as out:
        out.write(head)
        for _, p in members:
            with open(p, "rb") as f:
                while True:
                    b = f.read(CHUNK)
                    if not b:
                        break
                    h.update(b)
                    out.write(b)
        out.flush()
        os.fsync(out.fileno())
    os.replace(partial, dest)
    return {"path": str(dest), "size": dest.stat().st_size, "members": len(members),
            "table_bytes": len(head), "sha256": h.hexdigest()}


def nearest_unused(candidates, size, used):
    """candidates: [(size, name)] sorted; the unused one nearest in size
    (the smaller on a tie, then the first by name)."""
    best = None
    for s, n in candidates:
        if n in used:
            continue
        key = (abs(s - size), s, n)
        if best is None or key < best[0]:
            best = (key, n)
    return None if best is None else best[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cache", type=Path)
    ap.add_argument("--old", type=Path, nargs="+", required=True)
    ap.add_argument("--new", type=Path, nargs="+", required=True)
    ap.add_argument("--spare", type=Path, nargs="+", required=True)
    a = ap.parse_args()

    v1 = {}
    for root in a.old:
        v1.update(files_of(root))
    v1_order = sorted(v1, key=lambda n: n.encode("utf-8"))
    v1_bytes = sum(v1[n].stat().st_size for n in v1_order)
    if not V1_MIN <= v1_bytes <= V1_MAX:
        sys.exit(f"archive_pair: v1's members hold {v1_bytes} bytes, outside [{V1_MIN}, {V1_MAX}]")

    content = dict(v1)          # v2's name -> file
    source = {}                 # replaced name -> what it came from
    # Libraries that a later build of their package changed.
    for root in a.new:
        for name, p in files_of(root).items():
            if name not in v1 or KIND_OF_EXTENSION[extension(name)] != "code":
                continue
            if p.stat().st_size > LIBRARY_UPDATE_MAX:
                continue
            if sha256_file(p) != sha256_file(v1[name]):
                content[name] = p
                source[name] = str(p.relative_to(a.cache))

    # Spare images and sounds, each in the place of the nearest-sized member
    # of its extension.
    spares = {}
    for root in a.spare:
        spares.update(files_of(root))
    spare_order = sorted(spares, key=lambda n: n.encode("utf-8"))
    icons = [n for n in spare_order if n.startswith("adwaita-icon-theme/")]
    icons = set(icons[::ADWAITA_ICON_STEP])
    by_ext = {}
    for n in v1_order:
        by_ext.setdefault(extension(n), []).append((v1[n].stat().st_size, n))
    for lst in by_ext.values():
        lst.sort()
    spent = {"image": 0, "sound": 0}
    used = set(source)
    leftover = []
    for n in spare_order:
        ext = extension(n)
        kind = KIND_OF_EXTENSION[ext]
        size = spares[n].stat().st_size
        if kind not in spent or size > SPARE_FILE_MAX:
            continue
        if n.startswith("adwaita-icon-theme/") and n not in icons:
            continue
        target_ext = EXTENSION_REPLACED.get(ext, ext)
        if spent[kind] + size > SPARE_REPLACE_BUDGET[kind] or target_ext not in by_ext:
            leftover.append(n)
            continue
        target = nearest_unused(by_ext[target_ext], size, used)
        if target is None:
            leftover.append(n)
            continue
        used.add(target)
        content[target] = spares[n]
        source[target] = str(spares[n].relative_to(a.cache))
        spent[kind] += size

    # New members after the third: the spare images and sounds left over,
    # by name, while they fit.
    inserted = []
    room = INSERT_BUDGET
    for n in leftover:
        size = spares[n].stat().st_size
        if n in content or size > room:
            continue
        inserted.append(n)
        content[n] = spares[n]
        room -= size

    sounds = [(v1[n].stat().st_size, n) for n in v1_order
              if KIND_OF_EXTENSION[extension(n)] == "sound" and n not in source]
    dropped = max(sounds)[1]

    v2_order = [n for n in v1_order if n != dropped]
    v2_order[INSERT_AFTER:INSERT_AFTER] = inserted

    rec1 = write_pak(a.cache / "v1.pak", [(n, v1[n]) for n in v1_order])
    rec2 = write_pak(a.cache / "v2.pak", [(n, content[n]) for n in v2_order])

    same = sum(content[n].stat().st_size for n in v2_order
               if n in v1 and n not in source)
    replaced = sum(content[n].stat().st_size for n in source)
    inserted_bytes = sum(content[n].stat().st_size for n in inserted)
    changed = rec2["size"] - same
    pair = {
        "v1": rec1, "v2": rec2,
        "packages": {"old": [p.name for p in a.old], "new": [p.name for p in a.new],
                     "spare": [p.name for p in a.spare]},
        "kinds_v1_bytes": {k: sum(v1[n].stat().st_size for n in v1_order
                                  if KIND_OF_EXTENSION[extension(n)] == k)
                           for k in sorted(set(KIND_OF_EXTENSION.values()))},
        "changed_bytes": changed,
        "changed_fraction": round(changed / rec2["size"], 5),
        "changed_note": "bytes of v2 outside members it keeps unchanged from v1: "
                        "replaced and inserted members and the table of contents",
        "replaced_bytes": replaced,
        "inserted_bytes": inserted_bytes,
        "dropped": {"name": dropped, "size": v1[dropped].stat().st_size},
        "replaced": [{"name": n, "size_v1": v1[n].stat().st_size,
                      "size_v2": content[n].stat().st_size, "from": source[n]}
                     for n in v2_order if n in source],
        "inserted": [{"name": n, "size": content[n].stat().st_size,
                      "index": INSERT_AFTER + i} for i, n in enumerate(inserted)],
    }
    partial = a.cache / "pair.json.partial"
    partial.write_text(json.dumps(pair, indent=1) + "\n")
    os.replace(partial, a.cache / "pair.json")


if __name__ == "__main__":
    main()

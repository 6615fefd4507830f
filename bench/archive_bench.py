#!/usr/bin/env python3
"""A game archive of more than 1 GiB updated by a delta in segments (prints
figures, asserts nothing). The pair comes from tools/fetch_archive_pair.sh:
real files from Debian's packages packed into one archive, and its next
version with members replaced, inserted near the front and one dropped; the
whole-file references beside it (tools/archive_references.sh).

0. The real code pair above 64 MiB (tools/fetch_real_pair.sh webkit): the
   library's delta made in segments by `fptool segments` beside
   `zstd -19 --long=31 --patch-from` over the whole file, both timed.
1. The build: the sample game's description with the archive as File3,
   deltas only against the old archive (WholeFiles=no), made by
   tools/make_update.sh; what the summary says the delta cost.
2. The delta's size against `zstd -19 --long=31 --patch-from` over the whole
   file and against the archive compressed whole.
3. Rounds under Wine over an installation holding the old archive: the time
   from the start to the confirmation (the installed archive identified:
   size, record, content hash), the run from OK to the final box beside its
   limit (durable copy of the new archive, pump floor of its pieces, one
   read of it), the run's address space walked at every percentage it shows
   (the watch hook; every segment's first piece among them), the new
   archive checked byte for byte; then rounds with the progress window
   pinged for its longest wait; then one run killed while the percentage
   counts up, the installation checked to be the old set, byte for byte.

  python3 bench/archive_bench.py [--rounds N]
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))
import harness  # noqa: E402
import live_run  # noqa: E402
import run_bench  # noqa: E402

MIB = 1 << 20
INSTALL_WIN = run_bench.INSTALL_WIN
ARCHIVE = "data\\game.pak"
SPACE_LOG_WIN = r"C:\bench\space.log"


def run(args, **kwargs):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, text=True, **kwargs)


def sha256(path: Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(8 * MIB), b""):
            digest.update(block)
    return digest.hexdigest()


def the_pair() -> tuple:
    lines = run(["bash", ROOT / "tools" / "fetch_archive_pair.sh"]).stdout.split()
    old, new = Path(lines[-2]), Path(lines[-1])
    references = json.loads((old.parent / "references.json").read_text())
    return old, new, references


def payload_folder(work: Path, windows: Path, new_archive: Path) -> Path:
    """The sample's new version with the new archive beside it (a hard link:
    the build only reads it)."""
    folder = work / "new"
    archive = folder / "data" / "game.pak"
    if not archive.is_file() or archive.stat().st_ino != new_archive.stat().st_ino:
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(windows / "sample" / "new", folder)
        archive.parent.mkdir()
        os.link(new_archive, archive)
    return folder


def deltas_only_build(work: Path, folder: Path, old_archive: Path, fptool: Path) -> tuple:
    description = (ROOT / "sample" / "update.ini").read_text(encoding="utf-8")
    text = description.replace("Folder=../build/windows/sample/new\n", f"Folder={folder}\n")
    text = text.replace("File2=dll\\RESOURCE.dll\n", f"File2=dll\\RESOURCE.dll\nFile3={ARCHIVE}\n"
                        f"File3Earlier1={old_archive}\nWholeFiles=no\n")
    ini = work / "archive.ini"
    ini.write_text(text, encoding="utf-8")
    tree = work / "build"
    began = time.monotonic()
    summary = run(["bash", ROOT / "tools" / "make_update.sh", ini, "--tree", tree],
                  env=dict(os.environ, FPTOOL=str(fptool))).stdout
    return tree, summary, time.monotonic() - began


def install(session, windows: Path, old_archive: Path):
    run_bench.install(session, windows / "sample" / "old")
    target = session.unix_path(INSTALL_WIN) / "data" / "game.pak"
    target.parent.mkdir()
    shutil.copyfile(old_archive, target)
    # A player's archive is on the disk, not waiting in the page cache: the
    # run's flushes would otherwise wait for the copy's write-back too.
    os.sync()


def space_lines(path: Path) -> list:
    """(used, private, mapped, largest free) of the program's lines, in order."""
    rows = []
    for line in path.read_text().splitlines():
        fields = line.split()
        if len(fields) == 6 and fields[0] == "space":
            rows.append(tuple(int(f) for f in fields[2:]))
    return rows


def watched_round(session, windows: Path, updater: Path, old_archive: Path, new_sha: str) -> dict:
    """One update with the percentage hook walking the address space."""
    install(session, windows, old_archive)
    log = session.unix_path(SPACE_LOG_WIN)
    log.unlink(missing_ok=True)
    marks = {"percents": 0}

    def on_event(event):
        kind = event.get("event")
        if kind == "message" and "confirm" not in marks:
            marks["confirm"] = event["ms"]
        elif kind == "answer" and event["index"] == 1:
            marks["ok"] = event["ms"]
        elif kind == "message" and event["index"] == 2:
            marks["done"] = event["ms"]
        elif kind == "percent":
            marks["percents"] += 1
        elif kind == "exit":
            marks["exit"] = event["code"]

    live_run.follow(session, updater, ["OK", "OK"], on_event, timeout=3600, on_mode=run_bench.tell_mode_once,
                    env={"WATCH_SPACE_LOG": SPACE_LOG_WIN})
    archive = session.unix_path(INSTALL_WIN) / "data" / "game.pak"
    rows = space_lines(log)
    return {
        "identified": marks["confirm"] / 1000.0,
        "run": (marks["done"] - marks["ok"]) / 1000.0,
        "exit": marks.get("exit"),
        "byte_for_byte": sha256(archive) == new_sha,
        "start_used": rows[0][0] if rows else None,
        "peak_used": max(r[0] for r in rows) if rows else None,
        "peak_private": max(r[1] for r in rows) if rows else None,
        "peak_mapped": max(r[2] for r in rows) if rows else None,
        "least_free": min(r[3] for r in rows) if rows else None,
        "walks": len(rows),
    }


def killed_round(session, windows: Path, updater: Path, old_archive: Path) -> dict:
    install(session, windows, old_archive)
    folder = session.unix_path(INSTALL_WIN)
    before = harness.tree_digest(folder)
    profile_before = session.profile_bytes()
    killed_at = []

    def on_event(event):
        if event.get("event") != "percent" or killed_at:
            return
        percent = int(bytes.fromhex(event["text"]).decode("ascii").strip().rstrip("%"))
        if 40 <= percent < 90:
            os.kill(harness.program_process(session, updater.name)[0], signal.SIGKILL)
            killed_at.append(percent)

    live_run.follow(session, updater, ["OK"], on_event, timeout=3600)
    after = harness.tree_digest(folder)
    left = sorted(k for k in after if k not in before)
    kept = {k: v for k, v in after.items() if k in before}
    return {"killed_at": killed_at, "old_set": kept == before and not [k for k in left if not k.endswith(".UpDate-new")],
            "left_beside": left, "profile_unchanged": session.profile_bytes() == profile_before}


def code_pair(work: Path, fptool: Path):
    old, new = run(["bash", ROOT / "tools" / "fetch_real_pair.sh", "webkit"]).stdout.split()
    print(f"code pair: {Path(old).name}, {Path(old).stat().st_size:,} -> {Path(new).stat().st_size:,} bytes")
    segmented, whole = work / "code.segments", work / "code.patch.zst"
    began = time.monotonic()
    run([fptool, "segments", old, new, segmented, "--jobs", str(os.cpu_count() or 1)])
    segment_seconds = time.monotonic() - began
    began = time.monotonic()
    run(["zstd", "-19", "--long=31", "--single-thread", "-q", "-f", f"--patch-from={old}", new, "-o", whole])
    whole_seconds = time.monotonic() - began
    a, b = segmented.stat().st_size, whole.stat().st_size
    print(f"  in segments (fptool segments, {os.cpu_count()} threads): {a:,} bytes, {segment_seconds:.0f} s; "
          f"zstd -19 --long=31 --patch-from, one thread: {b:,} bytes, {whole_seconds:.0f} s; {a / b:.3f} times",
          flush=True)


def median_of(rounds, key):
    return statistics.median(r[key] for r in rounds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--no-code-pair", action="store_true", help="leave out the code pair (part 0)")
    args = parser.parse_args()
    build = Path(os.environ.get("UPDATER_BUILD_DIR", ROOT / "build")).resolve()
    windows = build / "windows"
    fptool = build / "native" / "bin" / "fptool"
    run(["cmake", "--build", windows, "--target", "copy_file", "pump_floor"])
    work = build / "bench" / "archive"
    work.mkdir(parents=True, exist_ok=True)

    if not args.no_code_pair:
        code_pair(work, fptool)
    old_archive, new_archive, references = the_pair()
    pair = json.loads((old_archive.parent / "pair.json").read_text())
    old_size, new_size = old_archive.stat().st_size, new_archive.stat().st_size
    print(f"archive pair: old {old_size:,} bytes in {pair['v1']['members']:,} members, new {new_size:,} bytes in "
          f"{pair['v2']['members']:,}; {pair['changed_bytes']:,} bytes of the new one changed "
          f"({pair['changed_fraction'] * 100:.1f} %: {len(pair['replaced'])} members replaced, "
          f"{len(pair['inserted'])} inserted near the front, one dropped)", flush=True)

    folder = payload_folder(work, windows, new_archive)
    tree, summary, seconds = deltas_only_build(work, folder, old_archive, fptool)
    report = (tree / "windows" / "generated" / "deltas" / "GAME.PAK.delta1.report").read_text()
    delta = (tree / "windows" / "generated" / "deltas" / "GAME.PAK.delta1").stat().st_size
    updater = tree / "UpDate.exe"
    print(f"build of deltas only: {seconds:.0f} s in all; UpDate.exe {updater.stat().st_size:,} bytes")
    for line in summary.splitlines():
        if "game.pak" in line or re.search(r"^ {41}\d+ segments", line):
            print("  " + line.strip())
    values = dict(line.split(" ", 1) for line in report.splitlines() if not line.startswith("segment "))
    print(f"  the archive's delta: {delta:,} bytes in {values.get('segments')} segments, "
          f"{values.get('seconds')} s ({values.get('encoding_cpu_seconds')} s of processor time on "
          f"{values.get('jobs')} threads), windows {int(values.get('window_bytes', 0)):,} bytes in all, "
          f"the largest {int(values.get('window_largest', 0)):,}")
    # zstd's own delta of the whole file, in one-thread mode and with one
    # worker thread: at level 19 the two find very different far matches.
    for name in ("whole.patch.zst", "whole-t1.patch.zst"):
        patch = references[name]
        print(f"  against {patch['command']}: {patch['bytes']:,} bytes ({patch['seconds']:.0f} s): "
              f"{delta / patch['bytes']:.3f} times")
    whole = references["v2.pak.zst"]
    print(f"  against the new archive compressed whole, {whole['command']}: {whole['bytes']:,} bytes: "
          f"{delta / whole['bytes']:.4f} of it")

    session = harness.WineSession(windows, build / "bench" / "wine-archive", large_images=True)
    session.start()
    try:
        bench = windows / "bench"
        source_win = r"C:\bench\source.bin"
        source = session.unix_path(source_win)
        source.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(new_archive, source)
        pieces = -(-new_size // run_bench.PIECE)
        rounds, limits = [], []
        for _ in range(args.rounds):
            rounds.append(watched_round(session, windows, updater, old_archive, pair["v2"]["sha256"]))
            durable = run_bench.timed_program(session, bench / "copy_file.exe", "--durable", source_win,
                                              r"C:\bench\copy.bin")
            floor = run_bench.timed_program(session, bench / "pump_floor.exe", str(pieces))
            read = run_bench.timed_program(session, bench / "copy_file.exe", "--read", source_win)
            limits.append(durable + floor + read)
            r = rounds[-1]
            print(f"  round: exit {r['exit']}, byte for byte {r['byte_for_byte']}; identified in "
                  f"{r['identified']:.1f} s; run {r['run']:.1f} s, limit {limits[-1]:.1f} s (durable copy "
                  f"{durable:.1f}, pump floor {floor:.1f}, read {read:.1f}); address space at start "
                  f"{r['start_used']:,}, peak {r['peak_used']:,} (+{(r['peak_used'] - r['start_used']) / MIB:.1f} "
                  f"MiB; private {r['peak_private']:,}, mapped {r['peak_mapped']:,}; least free block "
                  f"{r['least_free']:,}) over {r['walks']} walks", flush=True)
        session.unix_path(r"C:\bench\copy.bin").unlink(missing_ok=True)
        source.unlink()
        print(f"{args.rounds} rounds, medians: start to the confirmation (identification) "
              f"{median_of(rounds, 'identified'):.1f} s; run {median_of(rounds, 'run'):.1f} s")
        run_bench.per_round("archive delta run", [r["run"] for r in rounds], limits)
        beyond = [(r["peak_used"] - r["start_used"]) / MIB for r in rounds]
        print(f"  address space beyond the start (image loaded): median {statistics.median(beyond):.1f} MiB, "
              f"largest {max(beyond):.1f} MiB (limit 256 MiB)")
        print(f"  new archive byte for byte in every round: {all(r['byte_for_byte'] for r in rounds)}")

        pings = []
        for _ in range(args.rounds):
            pings.append(run_bench.pinged_update(session, updater, None, timeout=3600,
                                                 prepare=lambda: install(session, windows, old_archive)))
        run_bench.longest_waits("archive delta run", pings)

        killed = killed_round(session, windows, updater, old_archive)
        print(f"killed at {killed['killed_at']}%: the old set in place byte for byte {killed['old_set']}, "
              f"profile unchanged {killed['profile_unchanged']}; left beside it: {killed['left_beside']}")
    finally:
        session.stop()


if __name__ == "__main__":
    main()

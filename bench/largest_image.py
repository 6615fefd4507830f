#!/usr/bin/env python3
"""The largest stored UpDate.exe that starts and updates under Wine here
(prints figures, asserts nothing).

For each size: a payload of real program code of that many MiB (the
sample's game executable followed by Wine's 32-bit DLLs, as run_bench.py
makes it), one stored build of it by tools/make_update.sh (all sizes in one
tree, so only the payload is built again), and one update of the sample's
old installation in one Wine prefix, answered OK to every box. A size
counts as updated only when the new files are in place byte for byte, the
profile file holds the update record and the final box was seen; otherwise
what the run showed (its boxes, how it ended) is printed. At the final box
the run's peak private memory is read (bench/process_memory.exe).

  python3 bench/largest_image.py MIB [MIB ...] [--timeout SECONDS]
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tools"))
import demo  # noqa: E402
import harness  # noqa: E402
import live_run  # noqa: E402
from run_bench import CAPTION, DESCRIPTION, realcode_payload  # noqa: E402

INSTALL_WIN = r"C:\bench\install"


def stored_build(folder: Path, tree: Path, fptool: Path) -> Path:
    description = folder / "stored.ini"
    description.write_text(DESCRIPTION.format(compression=""))
    subprocess.run(["nice", "-n", "19", "bash", str(ROOT / "tools" / "make_update.sh"), str(description),
                    "--tree", str(tree)], env=dict(os.environ, FPTOOL=str(fptool)), check=True,
                   stdout=subprocess.DEVNULL)
    return tree / "UpDate.exe"


def one_run(session, updater: Path, payload: Path, old: Path, timeout: float) -> dict:
    folder = session.unix_path(INSTALL_WIN)
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(old, folder)
    session.write_profile(f"[INSTALL]\r\nInstallFold={INSTALL_WIN}\r\n")
    before = harness.tree_digest(folder)
    profile_before = session.profile_bytes()
    seen = {"boxes": [], "ending": None, "exit": None, "memory": None, "mode": None}
    prober = session.windows_build_dir / "bench" / "process_memory.exe"

    def on_event(event):
        kind = event.get("event")
        if kind == "message":
            seen["boxes"].append(bytes.fromhex(event["text_w"]).decode("utf-8"))
        elif kind == "paused" and event["index"] == 2:
            out = subprocess.run(["wine", str(prober), CAPTION], env=session.env, capture_output=True, text=True,
                                 cwd=session.drive_c)
            seen["memory"] = out.stdout.strip() if out.returncode == 0 else f"(process_memory: {out.returncode})"
        elif kind == "exit":
            seen["exit"] = event["code"]
        elif kind == "ending":
            seen["ending"] = event["text"]
        elif kind in ("timeout", "unanswered"):
            seen["ending"] = f"{kind}: {event}"

    began = time.monotonic()
    live_run.follow(session, updater, ["OK"] * 4, on_event, timeout=timeout,
                    on_mode=lambda mode: seen.update(mode=mode))
    seen["seconds"] = time.monotonic() - began
    facts = demo.build_facts(updater)
    seen["missing"] = demo.update_missing(folder, payload, before, "", b"", profile_before, session.profile_bytes(),
                                          facts.get("number"), facts.get("finished"), seen["boxes"])
    shutil.rmtree(folder, ignore_errors=True)
    return seen


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("mib", type=int, nargs="+", help="payload sizes in MiB, tried in this order")
    parser.add_argument("--timeout", type=float, default=3600.0, help="seconds one run may take")
    args = parser.parse_args()
    build = Path(os.environ.get("UPDATER_BUILD_DIR", ROOT / "build")).resolve()
    windows = build / "windows"
    fptool = build / "native" / "bin" / "fptool"
    tree = build / "bench" / "largest-image"
    session = harness.WineSession(windows, build / "bench" / "wine-largest", large_images=True)
    session.start()
    try:
        for mib in args.mib:
            folder = realcode_payload(build, windows, fptool, mib << 20)
            updater = stored_build(folder, tree, fptool)
            size = updater.stat().st_size
            print(f"{mib} MiB payload: UpDate.exe {size:,} bytes ({size / (1 << 20):.1f} MiB)", flush=True)
            seen = one_run(session, updater, folder / "payload", windows / "sample" / "old", args.timeout)
            verdict = "updated" if not seen["missing"] else "NOT updated: " + "; ".join(seen["missing"])
            print(f"  ran as: {seen['mode']}; exit {seen['exit']}; ended: {seen['ending']}; "
                  f"{seen['seconds']:.0f} s", flush=True)
            for box in seen["boxes"]:
                print("  box: " + box.replace("\n", " / "), flush=True)
            print(f"  memory at the final box: {seen['memory']}", flush=True)
            print(f"  {verdict}", flush=True)
            shutil.rmtree(folder, ignore_errors=True)
    finally:
        session.stop()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Whole-run figures of UpDate.exe under Wine (prints figures, asserts nothing):

0. On a payload of real program code (the sample's game executable followed
   by Wine's 32-bit DLLs, 192 MiB and 768 MiB; or, with --realcode-file or
   --only realcode-x86-64, one given file such as a 69.5 MB x86-64 library):
   the size of UpDate.exe stored, compressed with zstd and with LZMA2, each
   split into the program's own part and the carried streams, each LZMA2
   stream beside xz's raw stream of the same bytes with the same filter and
   dictionary, and beside them NSIS installers of the same bytes
   (SetCompressor /SOLID lzma with its default 8 MB dictionary and with
   SetCompressorDictSize 64, at 192 MiB and for a given file); each run
   beside its limit (the durable copy, the pump floor and one read of the
   new file for the proof, plus, for a compressed build, decoding its
   stream in memory alone with the same 32-bit decoder under Wine), every
   term measured in the same round as the run, and run / limit given per
   round (median and spread); each NSIS installer's whole run, its progress
   page shown, less that of the same installer of a one-byte file; the
   peak memory of each run. In rounds of their own, the
   longest the progress window kept a caller waiting: watcher.exe sends it
   WM_NULL every few milliseconds from its showing until it is gone and
   times each reply (tests/watcher/window_ping.h).
   With --before TREE, the same builds made from the sources of another
   build tree (the parent commit's, say) run in the same rounds,
   interleaved, and the figures of both are given side by side.

1. The update run writing a large payload (192 MiB and 768 MiB), from the
   confirmation's OK to the final message, beside copies of the same bytes in
   the same prefix, in pieces of the same size: a plain copy, and a durable
   one flushed to the disk before it is closed, as the update flushes before
   it switches files in. Beside them the floor that the window refresh sets:
   as many empty one-message pumps as the run has pieces. The update's limit
   is the durable copy plus that floor.
2. The peak memory of UpDate.exe once it has verified an installation whose
   game executable is 1 GiB, beside one of the sample's size.

  python3 bench/run_bench.py [--rounds N] [--ping-rounds N] [--only sample|realcode|realcode-x86-64|slices]
                             [--realcode-mib N]... [--realcode-file PATH]... [--before TREE] [--slow-look]
                             [--no-nsis] [--prepare]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict, List, Optional

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import harness  # noqa: E402
import live_run  # noqa: E402

CAPTION = "Lantern Moonharbor - Update Program"
INSTALL_WIN = r"C:\bench\install"
PIECE = 0xFFFE  # the largest write of the update run


def install(session, source: Path, game: Path = None):
    folder = session.unix_path(INSTALL_WIN)
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(source, folder)
    if game is not None:
        shutil.copyfile(game, folder / "LMH.exe")
    session.write_profile(f"[INSTALL]\r\nInstallFold={INSTALL_WIN}\r\n")


def timed_update(session, updater: Path, old: Path, poll_ms: int = 10) -> float:
    """Seconds from the answer to the confirmation to the final message."""
    install(session, old)
    marks = {}

    def on_event(event):
        if event["event"] == "answer" and event["index"] == 1:
            marks["ok"] = event["ms"]
        elif event["event"] == "message" and event["index"] == 2:
            marks["done"] = event["ms"]
        elif event["event"] == "exit" and event["code"] != 0:
            raise SystemExit(f"the update ended with {event['code']}")

    # Without the percentage hook and with a lazy look at the windows: the
    # watcher must not slow down what it measures.
    live_run.follow(session, updater, ["OK", "OK"], on_event, extra=["--no-hook", "--poll", str(poll_ms)],
                    on_mode=tell_mode_once)
    return (marks["done"] - marks["ok"]) / 1000.0


_modes_told = set()


def tell_mode_once(mode: str):
    """Every figure is read beside how the 32-bit programs ran: where i386 is
    emulated, times of 32-bit computing mean little."""
    if mode not in _modes_told:
        _modes_told.add(mode)
        print(f"  (UpDate.exe ran as an i386 program: {mode})", flush=True)


def emulated() -> bool:
    return any(mode.startswith("emulated") for mode in _modes_told)


def per_round(label: str, runs: List[float], limits: List[float]):
    """Run / limit of each round, its limit measured in that round: the
    median and the spread, and under the emulator the gaps as well."""
    ratios = [run / limit for run, limit in zip(runs, limits)]
    median = statistics.median
    print(f"  {label}: run / limit per round: median {median(ratios):.2f}, spread {min(ratios):.2f}-"
          f"{max(ratios):.2f} over {len(ratios)} rounds ({', '.join(f'{r:.2f}' for r in ratios)})")
    if emulated():
        gaps = [run - limit for run, limit in zip(runs, limits)]
        print(f"    (i386 emulated: a run / limit target belongs to machines that run i386 natively; "
              f"run - limit per round: median {median(gaps):.3f} s, spread {min(gaps):.3f}-{max(gaps):.3f} s)")


def against_before(label: str, runs: List[float], before: List[float]):
    """The run over the same run of the other build, round by round."""
    ratios = [a / b for a, b in zip(runs, before)]
    print(f"  {label}: run / the --before build's run per round: median {statistics.median(ratios):.2f}, "
          f"spread {min(ratios):.2f}-{max(ratios):.2f}")


# ---- how long the progress window keeps a caller waiting

JOURNAL_WIN = INSTALL_WIN + r"\UpDate.UpDate-journal"
PING_MS = 5


def stretch_of(reply: dict) -> str:
    """What the run was doing while the window kept the caller waiting, read
    off the percentage it showed when the message was sent and when the
    reply came, and off the switch journal."""
    before, after = reply["percent_before"].strip(), reply["percent_after"].strip()
    if not reply["answered"]:
        return f"the end: no reply before the window closed (it showed {before or 'nothing'} when asked)"
    if reply["mark_before"]:
        return "the switch"
    if reply["mark_after"]:
        return "from the proof into the switch"
    if before == "":
        return "the start, up to the first piece"
    if after == "100%" and before != "100%":
        return "the game executable's last pieces and flush, the module written"
    if after == "100%":
        return "the module's flush and the proof"
    if after == "99%":
        return "the game executable's last pieces and slice flushes"
    return "writing (pieces and slice flushes)"


def pinged_update(session, updater: Path, old: Path, prepare=None, timeout: float = 600.0) -> dict:
    """One run with watcher.exe sending the progress window WM_NULL every
    PING_MS milliseconds: its ping report. prepare, when given, makes the
    installation instead of a copy of old."""
    if prepare is None:
        install(session, old)
    else:
        prepare()
    report = {}

    def on_event(event):
        if event["event"] == "ping":
            report.update(event)
        elif event["event"] == "exit" and event["code"] != 0:
            raise SystemExit(f"the update ended with {event['code']}")

    live_run.follow(session, updater, ["OK", "OK"], on_event, timeout=timeout,
                    extra=["--no-hook", "--poll", "10", "--ping", str(PING_MS), "--ping-mark", JOURNAL_WIN],
                    on_mode=tell_mode_once)
    if not report.get("slowest"):
        raise SystemExit(f"no ping report from the run of {updater}: {report}")
    return report


def longest_waits(label: str, reports: List[dict]):
    """Each round's longest wait for a reply, and where the longest of all came."""
    longest = [r["slowest"][0] for r in reports]
    worst = max(longest, key=lambda reply: reply["wait_ms"])
    waits = [reply["wait_ms"] for reply in longest]
    print(f"  {label}: longest wait for the progress window's reply (WM_NULL every {PING_MS} ms): median "
          f"{statistics.median(waits):.1f} ms over {len(waits)} rounds ({', '.join(f'{w:.1f}' for w in waits)}); "
          f"the longest {worst['wait_ms']:.1f} ms, sent {worst['sent_ms'] / 1000:.2f} s after the window showed, "
          f"during {stretch_of(worst)}")
    for reply in sorted((reply for r in reports for reply in r["slowest"]), key=lambda x: -x["wait_ms"])[1:4]:
        print(f"    next: {reply['wait_ms']:.1f} ms during {stretch_of(reply)}")


def timed_program(session, program: Path, *args: str) -> float:
    """A helper program's own measure of its work, in seconds."""
    out = subprocess.run(["wine", str(program), *args], env=session.env, capture_output=True, text=True,
                         cwd=session.drive_c, check=True)
    return float(out.stdout.strip())


def best(name: str, times: list) -> float:
    print(f"  {name}: best {min(times):.3f} s, median {statistics.median(times):.3f} s "
          f"of {', '.join(f'{t:.3f}' for t in times)}")
    return min(times)


def whole_run(session, windows: Path, label: str, tree: str, rounds: int, before: Optional[Path] = None):
    """The update run beside the copies and the pump floor, one payload size;
    with before, the other build's run in the same rounds."""
    payload = [windows / tree / "payload" / "LMH.exe", windows / tree / "payload" / "dll" / "RESOURCE.dll"]
    updaters = {"update run": windows / tree / "bin" / "UpDate.exe"}
    if before is not None:
        updaters["--before build's run"] = before / "windows" / tree / "bin" / "UpDate.exe"
    bench = windows / "bench"
    source_win = r"C:\bench\source.bin"
    source = session.unix_path(source_win)
    source.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(payload[0], source)
    size = sum(p.stat().st_size for p in payload)
    pieces = sum(-(-p.stat().st_size // PIECE) for p in payload)
    runs = {name: [] for name in updaters}
    plain, durable, floor = [], [], []
    # Rounds alternate, so that a slow spell of the shared machine touches all alike.
    for round_number in range(rounds):
        for name, updater in alternate(updaters, round_number):
            runs[name].append(timed_update(session, updater, windows / "sample" / "old"))
        plain.append(timed_program(session, bench / "copy_file.exe", source_win, r"C:\bench\copy.bin"))
        durable.append(timed_program(session, bench / "copy_file.exe", "--durable", source_win,
                                     r"C:\bench\copy.bin"))
        floor.append(timed_program(session, bench / "pump_floor.exe", str(pieces)))
    print(f"{label}: update of {size:,} bytes in {pieces:,} pieces")
    run = best("update run", runs["update run"])
    for name in updaters:
        if name != "update run":
            best(name, runs[name])
    plain_best = best("plain copy", plain)
    durable_best = best("durable copy", durable)
    floor_best = best(f"pump floor ({pieces:,} empty pumps)", floor)
    limit = durable_best + floor_best
    print(f"  limit (durable copy + pump floor): {limit:.3f} s")
    print(f"  ratio run / limit: {run / limit:.2f}   run / durable copy: {run / durable_best:.2f}   "
          f"run / plain copy: {run / plain_best:.2f}")
    limits = [d + f for d, f in zip(durable, floor)]
    for name in updaters:
        per_round(name, runs[name], limits)
    if before is not None:
        against_before("update run", runs["update run"], runs["--before build's run"])
    source.unlink()
    session.unix_path(r"C:\bench\copy.bin").unlink(missing_ok=True)


def alternate(builds: Dict[str, Path], round_number: int) -> List[tuple]:
    """The builds in one order in even rounds and the other in odd ones."""
    order = list(builds.items())
    return order if round_number % 2 == 0 else order[::-1]


# ---- a payload of real program code, stored, compressed and in NSIS installers

DLLS = Path("/usr/lib/i386-linux-gnu/wine/i386-windows")
REALCODE_SIZES = (192 << 20, 768 << 20)
DESCRIPTION = """[Product]
MakerFolder=KESTRIN
Abbreviation=LMH
DisplayName=Lantern Moonharbor
[Update]
Number=1
[Payload]
Folder=payload
{compression}File1=LMH.exe
File2=dll\\RESOURCE.dll
"""
# The payload's files by the resource names the build gives them.
PAYLOAD_FILES = {"LMH.EXE": "LMH.exe", "RESOURCE.DLL": "dll/RESOURCE.dll"}
# Each build of the payload: its name and the description's Compression line.
COMPRESSIONS = (("stored", ""), ("zstd", "Compression=zstd\n"), ("lzma2", "Compression=lzma2\n"))
NSIS_SCRIPT = """Unicode true
SetCompressor /SOLID lzma
{dictionary}Name "Bench"
OutFile "{out}"
InstallDir "C:\\bench\\nsis"
RequestExecutionLevel user
AutoCloseWindow true
Page instfiles
Section
  SetOutPath "$INSTDIR"
  File "{file}"
SectionEnd
"""
# The NSIS installers: name, what sets their dictionary, and what the figures call them.
NSIS_KINDS = (("nsis", "", "SetCompressor /SOLID lzma (8 MB dictionary)"),
              ("nsis-dict64", "SetCompressorDictSize 64\n", "SetCompressor /SOLID lzma, SetCompressorDictSize 64"))
# A 69.5 MB x86-64 library from Debian's package lists, pinned so that its
# figures stay comparable: real program code of another machine's
# instruction set than the DLLs', for the x86 branch filter to be judged on.
X86_64_PACKAGE = "libreoffice-core=4:7.4.7-1+deb12u14"
X86_64_MEMBER = "usr/lib/libreoffice/program/libmergedlo.so"


def x86_64_library(build: Path) -> Path:
    """libmergedlo.so, fetched once into the bench folder."""
    library = build / "bench" / "lzma" / "libmergedlo.so"
    if library.is_file():
        return library
    library.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=library.parent) as work:
        # apt's download user must be able to write there.
        os.chmod(work, 0o755)
        got = subprocess.run(["apt-get", "download", "-qq", X86_64_PACKAGE], cwd=work, capture_output=True, text=True)
        if got.returncode != 0:
            raise SystemExit(f"{got.stderr}apt-get download {X86_64_PACKAGE} failed: is it still served "
                             f"(apt-cache madison libreoffice-core)?")
        deb = next(Path(work).glob("*.deb"))
        subprocess.run(["dpkg-deb", "-x", str(deb), str(Path(work) / "unpacked")], check=True)
        shutil.move(str(Path(work) / "unpacked" / X86_64_MEMBER), str(library))
    return library


def realcode_payload(build: Path, windows: Path, fptool: Path, size: int, source: Optional[Path] = None) -> Path:
    """The sample's new game executable followed by Wine's 32-bit DLLs, one
    after another (from the first again when they run out), cut at size, or
    a copy of source when given, and a fingerprint module made for it by
    tools/make_module.sh."""
    name = f"realcode-{size >> 20}" if source is None else f"realcode-{source.stem}"
    folder = build / "bench" / name
    game = folder / "payload" / "LMH.exe"
    module = folder / "payload" / "dll" / "RESOURCE.dll"
    if source is not None:
        size = source.stat().st_size
    module.parent.mkdir(parents=True, exist_ok=True)
    if not (game.is_file() and game.stat().st_size == size and (
            source is None or game.stat().st_mtime >= source.stat().st_mtime)):
        module.unlink(missing_ok=True)
        part = game.with_suffix(".part")
        if source is not None:
            shutil.copyfile(source, part)
        else:
            with open(part, "wb") as out:
                out.write((windows / "sample" / "new" / "LMH.exe").read_bytes())
                while out.tell() < size:
                    for dll in sorted(DLLS.glob("*.dll")):
                        out.write(dll.read_bytes()[: size - out.tell()])
                        if out.tell() >= size:
                            break
        part.rename(game)
    if module.is_file():
        return folder
    subprocess.run(["bash", str(ROOT / "tools" / "make_module.sh"), str(module), str(game)], check=True,
                   env=dict(os.environ, FPTOOL=str(fptool)), stdout=subprocess.DEVNULL)
    return folder


def realcode_builds(folder: Path, fptool: Path, nsis: bool, sources: Path = ROOT, prefix: str = "",
                    kinds=("stored", "zstd", "lzma2")) -> dict:
    """UpDate.exe stored and compressed, by make_update.sh of sources (into
    trees named prefix + stored, prefix + zstd, prefix + lzma2), and the NSIS
    installers of the same game executable and of one byte. make_update.sh
    builds only what changed, and never leaves a build behind its sources."""
    built = {}
    env = dict(os.environ, FPTOOL=str(fptool))
    for name, compression in COMPRESSIONS:
        if name not in kinds:
            continue
        description = folder / f"{name}.ini"
        description.write_text(DESCRIPTION.format(compression=compression))
        tree = folder / f"{prefix}{name}"
        exe = tree / "UpDate.exe"
        began = time.monotonic()
        subprocess.run(["bash", str(sources / "tools" / "make_update.sh"), str(description), "--tree", str(tree)],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        print(f"  (made {exe} from {sources} in {time.monotonic() - began:.0f} s)")
        built[name] = exe
    if nsis:
        built.update(nsis_builds(folder))
    return built


def nsis_builds(folder: Path) -> dict:
    """The NSIS installers of the payload's game executable, each
    dictionary, and of one byte with the same script (its start and end
    alone), rebuilt when the file or the script changed."""
    built = {}
    game = folder / "payload" / "LMH.exe"
    one = folder / "nsis" / "one-byte.bin"
    one.parent.mkdir(parents=True, exist_ok=True)
    if not one.is_file():
        one.write_bytes(b"\x01")
    for kind, dictionary, _ in NSIS_KINDS:
        for name, payload in ((kind, game), (f"{kind}-one-byte", one)):
            out = folder / "nsis" / f"{name}.exe"
            script = folder / "nsis" / f"{name}.nsi"
            text = NSIS_SCRIPT.format(out=out, file=payload, dictionary=dictionary)
            if (not out.is_file() or out.stat().st_mtime < payload.stat().st_mtime or not script.is_file()
                    or script.read_text() != text):
                script.write_text(text)
                began = time.monotonic()
                subprocess.run(["makensis", "-V1", str(script)], check=True, stdout=subprocess.DEVNULL)
                print(f"  (built {out} in {time.monotonic() - began:.0f} s)")
            built[name] = out
    return built


def carried(tree: Path) -> Dict[str, Path]:
    """What an UpDate.exe build embeds of its payload, read off the resource
    script the build wrote: resource name to the file embedded (a frame or
    stream under generated/frames, or a payload file stored whole)."""
    found = {}
    for line in (tree / "windows" / "generated" / "payload.rc").read_text().splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1] != "HASH" and parts[2].startswith('"'):
            found[parts[0]] = Path(parts[2].strip('"'))
    return found


def program_part(exe: Path) -> tuple:
    """UpDate.exe's own bytes and its carried files' bytes."""
    files = carried(exe.parent).values()
    streams = sum(f.stat().st_size for f in files)
    return exe.stat().st_size - streams, streams


def lzma2_header(stream: Path) -> dict:
    """The header of ours in front of a carried LZMA2 stream (base/lzma_stream.h)."""
    with open(stream, "rb") as f:
        head = f.read(20)
    if head[:4] != b"UPDL":
        raise SystemExit(f"{stream}: no LZMA2 stream header")
    return {"filter": head[4], "dictionary": int.from_bytes(head[8:12], "little"),
            "content": int.from_bytes(head[12:20], "little")}


def xz_raw_size(source: Path, x86: bool, dictionary: int, cache: Path) -> int:
    """Bytes of xz's raw LZMA2 stream of source (no container), one thread,
    preset 9e, the given dictionary and filter; kept in cache, since a
    192 MiB file takes minutes."""
    key = {"size": source.stat().st_size, "mtime_ns": source.stat().st_mtime_ns, "x86": x86,
           "dictionary": dictionary, "xz": subprocess.run(["xz", "--version"], capture_output=True,
                                                          text=True).stdout.split("\n")[0]}
    if cache.is_file():
        kept = json.loads(cache.read_text())
        if kept["key"] == key:
            return kept["bytes"]
    command = ["nice", "xz", "-T1", "-c", "--format=raw", *(["--x86"] if x86 else []),
               f"--lzma2=preset=9e,dict={dictionary}", str(source)]
    began = time.monotonic()
    size = 0
    with subprocess.Popen(command, stdout=subprocess.PIPE) as xz:
        for block in iter(lambda: xz.stdout.read(1 << 20), b""):
            size += len(block)
    if xz.returncode != 0:
        raise SystemExit(f"{' '.join(command)} ended with {xz.returncode}")
    print(f"  ({' '.join(command[1:-1])} took {time.monotonic() - began:.0f} s)")
    cache.parent.mkdir(parents=True, exist_ok=True)
    cache.write_text(json.dumps({"key": key, "bytes": size}))
    return size


def print_sizes(folder: Path, built: dict, nsis: bool):
    """Each build's bytes, its program's own part and its carried streams,
    each LZMA2 stream beside xz's, and the NSIS installers beside the LZMA2 build."""
    names = {"stored": "stored", "zstd": "compressed (zstd)", "lzma2": "compressed (lzma2)"}
    for name in ("stored", "zstd", "lzma2"):
        if name not in built:
            continue
        exe = built[name]
        own, streams = program_part(exe)
        print(f"  UpDate.exe {names[name] + ':':<20} {exe.stat().st_size:>12,} bytes: the program's own part "
              f"{own:,}, carried {'files' if name == 'stored' else 'streams'} {streams:,}")
        if name == "stored":
            continue
        for resource, stream in carried(exe.parent).items():
            line = f"    {stream.name}: {stream.stat().st_size:,} bytes"
            if name == "lzma2" and stream.suffix == ".lzma2":
                header = lzma2_header(stream)
                x86 = header["filter"] == 1
                raw = stream.stat().st_size - 20
                xz = xz_raw_size(folder / "payload" / PAYLOAD_FILES[resource], x86, header["dictionary"],
                                 folder / "xz" / f"{resource}.{'x86' if x86 else 'none'}.{header['dictionary']}.json")
                within = "within" if abs(raw / xz - 1) <= 0.005 else "NOT within"
                line += (f", filter {'x86' if x86 else 'none'} (byte 4: {header['filter']}), dictionary "
                         f"{header['dictionary']:,}, content {header['content']:,}; stream part {raw:,} beside "
                         f"`xz -T1 -c --format=raw{' --x86' if x86 else ''} --lzma2=preset=9e,dict="
                         f"{header['dictionary']}` {xz:,}: ratio {raw / xz:.4f} ({within} 0.5 %)")
            print(line)
    if nsis:
        for kind, _, what in NSIS_KINDS:
            size = built[kind].stat().st_size
            line = f"  NSIS, {what}: {size:>12,} bytes"
            for name in ("zstd", "lzma2"):
                if name in built:
                    line += f"; {names[name]} UpDate.exe / NSIS: {built[name].stat().st_size / size:.3f}"
            print(line)


def timed_installer(session, installer: Path) -> float:
    """Seconds from the start of an NSIS installer to its end, its progress
    page shown, into a fresh folder."""
    shutil.rmtree(session.unix_path(r"C:\bench\nsis"), ignore_errors=True)
    began = time.monotonic()
    subprocess.run(["wine", str(installer)], env=session.env, cwd=session.drive_c, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - began


def peak_of_run(session, updater: Path, old: Path) -> dict:
    """UpDate.exe's peak memory over a whole update, read at its final message."""
    install(session, old)
    memory = {}
    prober = session.windows_build_dir / "bench" / "process_memory.exe"

    def on_event(event):
        if event["event"] == "paused" and event["index"] == 2:
            out = subprocess.run(["wine", str(prober), CAPTION], env=session.env, capture_output=True, text=True,
                                 cwd=session.drive_c)
            memory.update(json.loads(out.stdout) if out.returncode == 0 else {"error": out.returncode})

    live_run.follow(session, updater, ["OK", "OK"], on_event)
    return memory


class Settings:
    """What the command line asked for beside the sizes."""

    def __init__(self, rounds: int, ping_rounds: int, before: Optional[Path], slow_look: bool):
        self.rounds = rounds
        self.ping_rounds = ping_rounds
        self.before = before
        self.slow_look = slow_look


def before_sources(tree: Path) -> Path:
    """The sources a build tree (made by tools/build.sh) was configured from."""
    cache = tree / "windows" / "CMakeCache.txt"
    for line in cache.read_text().splitlines():
        if line.startswith("CMAKE_HOME_DIRECTORY:"):
            return Path(line.split("=", 1)[1])
    raise SystemExit(f"{cache}: no CMAKE_HOME_DIRECTORY: is {tree} a build tree of tools/build.sh?")


def realcode(session, build: Path, windows: Path, fptool: Path, size: int, settings: Settings, nsis: bool,
             source: Optional[Path] = None):
    folder = realcode_payload(build, windows, fptool, size, source)
    built = realcode_builds(folder, fptool, nsis)
    # The timed builds, and what each one's limit adds to the stored one's:
    # this tree's, and the --before tree's made the same way from its own
    # sources (stored and zstd alone: an older tree may not know lzma2).
    builds = {"stored": built["stored"], "compressed": built["zstd"], "lzma2": built["lzma2"]}
    kinds = {"stored": "stored", "compressed": "zstd", "lzma2": "lzma2"}
    if settings.before is not None:
        earlier = realcode_builds(folder, settings.before / "native" / "bin" / "fptool", False,
                                  before_sources(settings.before), "before-", ("stored", "zstd"))
        builds["stored, --before build"] = earlier["stored"]
        builds["compressed, --before build"] = earlier["zstd"]
        kinds.update({"stored, --before build": "stored", "compressed, --before build": "zstd"})
    game = folder / "payload" / "LMH.exe"
    size = game.stat().st_size
    # The game executable's stream of each compressed build, which its decoder decodes alone.
    streams = {kind: carried(built[kind].parent)["LMH.EXE"] for kind in ("zstd", "lzma2")}
    if source is None:
        label, what = f"real code, {size >> 20} MiB", "the sample's game executable, then Wine's 32-bit DLLs"
    else:
        label, what = f"real code, {source.name}", f"a copy of {source}"
    mib = 1 << 20
    print(f"{label}: {game} ({size:,} bytes: {what})")
    print_sizes(folder, built, nsis)

    bench = windows / "bench"
    old = windows / "sample" / "old"
    source_win, copy_win = r"C:\bench\source.bin", r"C:\bench\copy.bin"
    stream_wins = {"zstd": r"C:\bench\frame.zst", "lzma2": r"C:\bench\stream.lzma2"}
    decoders = {"zstd": bench / "decode_frame.exe", "lzma2": bench / "decode_lzma.exe"}
    session.unix_path(source_win).parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(game, session.unix_path(source_win))
    for kind, stream in streams.items():
        shutil.copyfile(stream, session.unix_path(stream_wins[kind]))
    pieces = -(-size // PIECE) + 1
    installers = [name for kind, _, _ in NSIS_KINDS for name in (kind, f"{kind}-one-byte")]
    terms = ("decode-zstd", "decode-lzma2", "durable", "read", "floor", "stored-slow-look", *installers)
    times = {k: [] for k in (*builds, *terms)}
    # Each round runs every build and measures every term of the limits, so
    # that a slow spell of the shared machine touches all alike; the builds
    # take turns at going first.
    for round_number in range(settings.rounds):
        for name, updater in alternate(builds, round_number):
            times[name].append(timed_update(session, updater, old))
        if settings.slow_look:
            # The same with the watcher looking ten times less often: its share of the run.
            times["stored-slow-look"].append(timed_update(session, built["stored"], old, 100))
        if nsis:
            for name in installers:
                times[name].append(timed_installer(session, built[name]))
        for kind in streams:
            times[f"decode-{kind}"].append(timed_program(session, decoders[kind], stream_wins[kind]))
        times["durable"].append(timed_program(session, bench / "copy_file.exe", "--durable", source_win, copy_win))
        times["read"].append(timed_program(session, bench / "copy_file.exe", "--read", copy_win))
        times["floor"].append(timed_program(session, bench / "pump_floor.exe", str(pieces)))
    runs_best = {name: best(f"{name} update run", times[name]) for name in builds}
    if settings.slow_look:
        best("stored update run, the watcher looking every 100 ms instead of 10", times["stored-slow-look"])
    decode = {"zstd": best("decoding the zstd frame in memory alone (32-bit, under Wine)", times["decode-zstd"]),
              "lzma2": best("decoding the lzma2 stream in memory alone (32-bit, under Wine)", times["decode-lzma2"])}
    durable = best("durable copy", times["durable"])
    read = best("one read of the new file (the proof's)", times["read"])
    floor = best(f"pump floor ({pieces:,} empty pumps)", times["floor"])
    stored_limit = durable + floor + read
    median = statistics.median
    for name in builds:
        kind = kinds[name]
        limit = stored_limit + (decode[kind] if kind != "stored" else 0.0)
        what = ("durable copy + pump floor + read" if kind == "stored" else
                f"decoding its {kind} stream + durable copy + pump floor + read")
        print(f"  {name} limit of the best terms ({what}): {limit:.3f} s; run / limit: best "
              f"{runs_best[name] / limit:.2f}, median {median(times[name]) / limit:.2f}")
    stored_limits = [d + f + r for d, f, r in zip(times["durable"], times["floor"], times["read"])]
    limits = {"stored": stored_limits}
    for kind in streams:
        limits[kind] = [c + l for c, l in zip(times[f"decode-{kind}"], stored_limits)]
    for name in builds:
        per_round(name, times[name], limits[kinds[name]])
    if settings.before is not None:
        for name in ("stored", "compressed"):
            against_before(name, times[name], times[f"{name}, --before build"])
    if nsis:
        for kind, _, what in NSIS_KINDS:
            best(f"NSIS installer, {what}, whole run", times[kind])
            best("the same NSIS installer of one byte, whole run", times[f"{kind}-one-byte"])
            writing = [a - b for a, b in zip(times[kind], times[f"{kind}-one-byte"])]
            print(f"  NSIS, {what}, writing the file (whole run less the one-byte installer's, round by round): "
                  f"best {min(writing):.3f} s, median {median(writing):.3f} s")
            for name in ("compressed", "lzma2"):
                ratios = [run / w for run, w in zip(times[name], writing)]
                print(f"  {name} update run / NSIS ({what}): best {runs_best[name] / min(writing):.2f}, "
                      f"median {median(times[name]) / median(writing):.2f}; per round: median "
                      f"{median(ratios):.2f}, spread {min(ratios):.2f}-{max(ratios):.2f}")

    # Apart from the timed rounds: the ping costs the run a little.
    reports = {name: [] for name in builds}
    for round_number in range(settings.ping_rounds):
        for name, updater in alternate(builds, round_number):
            reports[name].append(pinged_update(session, updater, old))
    for name in builds:
        if reports[name]:
            longest_waits(f"{name}, {label}", reports[name])

    for name in ("stored", "zstd", "lzma2"):
        m = peak_of_run(session, built[name], old)
        what = "compressed" if name == "zstd" else name
        if "error" in m:
            print(f"  peak memory of the {what} run: not measured ({m})")
        else:
            print(f"  peak memory of the {what} run: private {m['peak_private'] / mib:.1f} MiB, "
                  f"working set {m['peak_working_set'] / mib:.1f} MiB")
    for p in (source_win, copy_win, *stream_wins.values()):
        session.unix_path(p).unlink(missing_ok=True)
    shutil.rmtree(session.unix_path(r"C:\bench\nsis"), ignore_errors=True)


SLICES_MIB = (4, 16, 32, 64)


def flush_slices(session, build: Path, windows: Path, fptool: Path, size: int, rounds: int):
    """What the slice of a new file's flush costs: the durable copy of the
    real-code file flushed once at its end, and flushed every 4, 16, 32 and 64
    MiB as the update flushes its new files, in the same rounds: the whole
    copy's time and its longest single flush."""
    folder = realcode_payload(build, windows, fptool, size)
    copier = windows / "bench" / "copy_file.exe"
    source_win, copy_win = r"C:\bench\source.bin", r"C:\bench\copy.bin"
    session.unix_path(source_win).parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(folder / "payload" / "LMH.exe", session.unix_path(source_win))
    whole = {"copy": [], "longest": []}
    sliced = {mib: {"copy": [], "longest": []} for mib in SLICES_MIB}
    for round_number in range(rounds):
        kinds = [None, *SLICES_MIB]
        for mib in (kinds if round_number % 2 == 0 else kinds[::-1]):
            # A slice larger than the file: one flush at its end.
            every = (1 << 31) if mib is None else mib << 20
            out = subprocess.run(["wine", str(copier), "--durable-every", str(every), source_win, copy_win],
                                 env=session.env, capture_output=True, text=True, cwd=session.drive_c, check=True)
            figures = whole if mib is None else sliced[mib]
            copy, longest = (float(x) for x in out.stdout.split())
            figures["copy"].append(copy)
            figures["longest"].append(longest)
    median = statistics.median
    print(f"flush slices, {size >> 20} MiB of real code, {rounds} rounds (median, spread):")
    print(f"  flushed once at the end: copy {median(whole['copy']):.3f} s ({min(whole['copy']):.3f}-"
          f"{max(whole['copy']):.3f}), its flush {median(whole['longest']):.3f} s")
    for mib in SLICES_MIB:
        f = sliced[mib]
        ratios = [a / b for a, b in zip(f["copy"], whole["copy"])]
        print(f"  flushed every {mib} MiB: copy {median(f['copy']):.3f} s ({min(f['copy']):.3f}-{max(f['copy']):.3f}), "
              f"over the copy flushed once, per round: median {median(ratios):.2f} ({min(ratios):.2f}-"
              f"{max(ratios):.2f}); longest flush {median(f['longest']):.3f} s ({min(f['longest']):.3f}-"
              f"{max(f['longest']):.3f})")
    for p in (source_win, copy_win):
        session.unix_path(p).unlink(missing_ok=True)


def peak_memory(session, updater: Path, source: Path, game: Path) -> dict:
    """UpDate.exe's peak memory while it waits at the confirmation."""
    install(session, source, game)
    memory = {}
    prober = session.windows_build_dir / "bench" / "process_memory.exe"

    def on_event(event):
        if event["event"] == "paused" and event["index"] == 1:
            out = subprocess.run(["wine", str(prober), CAPTION], env=session.env, capture_output=True, text=True,
                                 cwd=session.drive_c)
            memory.update(json.loads(out.stdout) if out.returncode == 0 else {"error": out.returncode})

    live_run.follow(session, updater, ["Cancel"], on_event)
    return memory


BENCH_HELPERS = ("copy_file", "process_memory", "pump_floor", "checksum_bench_plain", "decode_frame", "decode_lzma")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=9,
                        help="timed rounds: every build's run and every term of its limit in each")
    parser.add_argument("--ping-rounds", type=int, default=3,
                        help="rounds apart from the timed ones that time the progress window's replies")
    parser.add_argument("--only", choices=["sample", "realcode", "realcode-x86-64", "slices"], default=None,
                        help="only the sample-based figures (1, 2), only the real-code ones (0), only those on "
                             "a 69.5 MB x86-64 library from Debian's package lists (libreoffice-core's "
                             "libmergedlo.so, fetched once), or only the cost of flushing the real-code file in "
                             "slices")
    parser.add_argument("--prepare", action="store_true", help="only make the real-code payloads and builds")
    parser.add_argument("--realcode-mib", type=int, action="append", default=None,
                        help="real-code payload size in MiB (default: 192 and 768, none when a file is "
                             "given); NSIS is built at 192")
    parser.add_argument("--realcode-file", type=Path, action="append", default=None,
                        help="a file to run the real-code figures on as the game executable (NSIS built too)")
    parser.add_argument("--before", type=Path, default=None,
                        help="another build tree of tools/build.sh (the parent commit's, say): its builds run "
                             "in the same rounds, interleaved")
    parser.add_argument("--no-nsis", action="store_true", help="leave the NSIS installer out (its rounds are long)")
    parser.add_argument("--slow-look", action="store_true",
                        help="also time the stored run with the watcher looking every 100 ms instead of 10")
    args = parser.parse_args()
    build = Path(os.environ.get("UPDATER_BUILD_DIR", ROOT / "build")).resolve()
    files = [f.resolve() for f in args.realcode_file or []]
    if args.only == "realcode-x86-64":
        files.append(x86_64_library(build))
    if args.realcode_mib:
        sizes = [m << 20 for m in args.realcode_mib]
    else:
        sizes = [] if files else list(REALCODE_SIZES)
    windows = build / "windows"
    fptool = build / "native" / "bin" / "fptool"
    before = args.before.resolve() if args.before is not None else None
    settings = Settings(args.rounds, args.ping_rounds, before, args.slow_look)
    if args.prepare:
        for size in sizes:
            folder = realcode_payload(build, windows, fptool, size)
            realcode_builds(folder, fptool, size == REALCODE_SIZES[0] and not args.no_nsis)
            if before is not None:
                realcode_builds(folder, before / "native" / "bin" / "fptool", False, before_sources(before), "before-",
                                ("stored", "zstd"))
        for source in files:
            realcode_builds(realcode_payload(build, windows, fptool, 0, source), fptool, not args.no_nsis)
        return
    # tools/build.sh builds the program and its tests, not the bench's own
    # Windows helpers; building them here is a no-op once they are current.
    helpers = BENCH_HELPERS + (("UpDateDemo", "UpDateBench768") if args.only in (None, "sample") else ())
    subprocess.run(["cmake", "--build", str(windows), "--target", *helpers], check=True, stdout=subprocess.DEVNULL)
    session = harness.WineSession(windows, build / "bench" / "wine", large_images=True)
    session.start()
    try:
        if args.only == "slices":
            for size in sizes:
                flush_slices(session, build, windows, fptool, size, args.rounds)
            return
        # 0. Real program code: stored, compressed (zstd, lzma2) and NSIS LZMA.
        if args.only != "sample":
            for size in sizes:
                realcode(session, build, windows, fptool, size, settings,
                         nsis=size == REALCODE_SIZES[0] and not args.no_nsis)
            for source in files:
                realcode(session, build, windows, fptool, 0, settings, not args.no_nsis, source)
        if args.only in ("realcode", "realcode-x86-64"):
            return
        # 1. The run beside the copies and the pump floor.
        if before is not None:
            subprocess.run(["cmake", "--build", str(before / "windows"), "--target", "UpDateDemo", "UpDateBench768"],
                           check=True, stdout=subprocess.DEVNULL)
        for label, tree in (("192 MiB", "demo"), ("768 MiB", "bench768")):
            whole_run(session, windows, label, tree, args.rounds, before)

        # 2. Peak memory after verifying a 1 GiB game executable.
        big = build / "bench" / "LMH-1GiB.exe"
        if not big.is_file():
            shutil.copyfile(windows / "sample" / "new" / "LMH.exe", big)
            subprocess.run([fptool, "pad", big, str(1 << 30), "027e8a16", "d49f3f5a"], check=True,
                           stdout=subprocess.DEVNULL)
        new = windows / "sample" / "new"
        small = peak_memory(session, windows / "bin" / "UpDate.exe", new, None)
        large = peak_memory(session, windows / "bin" / "UpDate.exe", new, big)
        mib = 1 << 20
        for name, m in (("393,728-byte game executable", small), ("1 GiB game executable", large)):
            if "error" in m:
                print(f"peak memory, {name}: not measured ({m})")
            else:
                print(f"peak memory after verifying a {name}: working set {m['peak_working_set'] / mib:.1f} MiB, "
                      f"private {m['peak_private'] / mib:.1f} MiB")
        session.remove_installation(INSTALL_WIN)
    finally:
        session.stop()


if __name__ == "__main__":
    main()

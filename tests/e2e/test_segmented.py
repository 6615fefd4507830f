"""A game executable too large for the run to hold both versions at once:
its delta travels in segments, each made against one window of the
installed version. The build of deltas only updates the installation byte
for byte through the real mapping of windows at their offsets; killed while
the progress counts up, it leaves the old set, and the next start updates."""

import os
import shutil
import signal
import subprocess
import unittest
from pathlib import Path

import harness
import live_run
from texts import CONFIRM_UPDATE, UPDATE_FINISHED

SOURCE = Path(__file__).resolve().parents[2]
PROFILE = "[INSTALL]\r\nInstallFold=" + harness.INSTALL_WIN + "\r\n"
MIB = 1 << 20
# Both versions together past what the run holds whole (240 MiB), so that the
# build cuts the delta in segments by itself.
OLD_SIZE = 125 * MIB
# The whole entry (a fresh prefix, the build, three runs) took 153 s under
# the emulator beside two zstd -19 jobs; one run is a small part of this.
RUN_LIMIT = 600.0
DLLS = Path("/usr/lib/i386-linux-gnu/wine/i386-windows")


def run(args, **kwargs):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise harness.HarnessError(f"{args[0]} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done


def real_code(size: int) -> bytes:
    """Wine's 32-bit DLLs one after another, cut at size."""
    parts, total = [], 0
    for dll in sorted(DLLS.glob("*.dll")):
        data = dll.read_bytes()[: size - total]
        parts.append(data)
        total += len(data)
        if total >= size:
            break
    if total < size:
        raise harness.HarnessError(f"{DLLS} holds only {total} bytes of DLLs")
    return b"".join(parts)


def next_version(old: bytes) -> bytes:
    """What an update of an archive does: members inserted near the front,
    moving everything after them, one changed in the middle, one dropped
    near the end."""
    inserted = old[-(700 << 10):-(400 << 10)]
    middle = len(old) // 2
    changed = bytes(b ^ 0x5A for b in old[middle: middle + (2 << 20)])
    return (old[: 1 << 20] + inserted + old[1 << 20: middle] + changed + old[middle + (2 << 20): -(3 << 20)]
            + old[-(2 << 20):])


class SegmentedDeltaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(os.environ["E2E_WORK_DIR"]) / "segmented"
        shutil.rmtree(cls.work, ignore_errors=True)
        env = dict(os.environ, FPTOOL=str(harness.host_tool_fptool()))
        old = real_code(OLD_SIZE)
        for name, game in (("old", old), ("new", next_version(old))):
            folder = cls.work / name
            (folder / "dll").mkdir(parents=True)
            (folder / "LMH.exe").write_bytes(game)
            run(["bash", SOURCE / "tools" / "make_module.sh", folder / "dll" / "RESOURCE.dll", folder / "LMH.exe"],
                env=env)
        cls.old, cls.new = cls.work / "old", cls.work / "new"
        description = (SOURCE / "sample" / "update.ini").read_text(encoding="utf-8")
        text = description.replace("File2=dll\\RESOURCE.dll\n", "File2=dll\\RESOURCE.dll\n"
                                   f"File1Earlier1={cls.old / 'LMH.exe'}\n"
                                   f"File2Earlier1={cls.old / 'dll' / 'RESOURCE.dll'}\n"
                                   "WholeFiles=no\n")
        ini = cls.work / "segmented.ini"
        ini.write_text(text, encoding="utf-8")
        cls.summary = run(["bash", SOURCE / "tools" / "make_update.sh", ini, "--payload", cls.new,
                           "--tree", cls.work / "build"], env=env).stdout
        cls.updater = cls.work / "build" / "UpDate.exe"

    def setUp(self):
        self.wine = harness.session()
        self.install = self.wine.unix_path(harness.INSTALL_WIN)
        shutil.rmtree(self.install, ignore_errors=True)
        shutil.copytree(self.old, self.install)
        self.wine.write_profile(PROFILE)
        self.before = harness.tree_digest(self.install)
        self.profile_before = self.wine.profile_bytes()

    def assert_new_version(self, report):
        self.assertEqual(harness.tree_digest(self.install), harness.tree_digest(self.new), report)
        self.assertEqual(harness.verify_installation(self.install), "", report)
        profile = harness.parse_profile(self.wine.profile_bytes())
        self.assertEqual(profile.get("UPDATE", {}).get("NONACTIVATION"), "1", report)

    def test_the_build_cuts_the_large_file_in_segments(self):
        # The game executable in segments, the small module whole.
        self.assertRegex(self.summary, r"\n {41}[2-9] segments, windows of \d+ bytes in all \(largest \d+\), "
                         r"\d+\.\d s on \d+ threads", self.summary)
        self.assertRegex(self.summary, r"\n {41}whole, \d+\.\d s\n", self.summary)
        self.assertLess(self.updater.stat().st_size, 8 * MIB, self.summary)

    def test_a_segmented_delta_updates_the_installation(self):
        run_ = self.wine.run_updater("OK", "OK", updater=self.updater, timeout=RUN_LIMIT)
        report = run_.describe()
        self.assertEqual(run_.exit_code, 0, report)
        self.assertEqual([m.text for m in run_.messages], [CONFIRM_UPDATE, UPDATE_FINISHED], report)
        # One percentage running on across the segments, each set once.
        values = run_.progress.values(run_.progress.percents_set)
        self.assertEqual(values, sorted(set(values)), report)
        self.assertEqual(values[-1], 100, report)
        self.assertGreater(len(values), 50, report)
        self.assert_new_version(report)

    def test_killed_while_decoding_segments(self):
        killed_at = []

        def on_event(event):
            if event.get("event") != "percent" or killed_at:
                return
            percent = int(bytes.fromhex(event["text"]).decode("ascii").strip().rstrip("%"))
            if 30 <= percent < 90:
                os.kill(harness.program_process(self.wine, self.updater.name)[0], signal.SIGKILL)
                killed_at.append(percent)

        events = live_run.follow(self.wine, self.updater, ["OK"], on_event, timeout=RUN_LIMIT)
        self.assertEqual(len(killed_at), 1, f"never killed mid-way: {events[-5:]}")
        self.assertEqual(len([e for e in events if e["event"] == "message"]), 1, "only the confirmation showed")
        after = harness.tree_digest(self.install)
        self.assertEqual({k: v for k, v in after.items() if not k.endswith(".UpDate-new")}, self.before)
        self.assertEqual(self.wine.profile_bytes(), self.profile_before)

        run_ = self.wine.run_updater("OK", "OK", updater=self.updater, timeout=RUN_LIMIT)
        report = run_.describe()
        self.assertEqual([m.text for m in run_.messages], [CONFIRM_UPDATE, UPDATE_FINISHED], report)
        self.assert_new_version(report)


if __name__ == "__main__":
    unittest.main()

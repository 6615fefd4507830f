"""A build that merges an entry list, made by tools/make_update.sh from the
sample game's description with EntryList set: the list is merged into the
installed file of that name and switched in with the payload; an installed
file that is a link to a file elsewhere is not read, and the run stops with
the merge's message before anything is switched, so that the other file's
bytes never reach the game's folder. A switch cut half-way is recovered
whole under Wine, whose files keep no owner."""

import os
import shutil
import subprocess
import unittest
from pathlib import Path

import harness
from texts import ALREADY_UPDATED, CAPTION, CONFIRM_UPDATE, MB_ICONWARNING, MB_OK, MB_OKCANCEL, UPDATE_ABORTED, UPDATE_FINISHED

SOURCE = Path(__file__).resolve().parents[2]
PROFILE = "[INSTALL]\r\nInstallFold=" + harness.INSTALL_WIN + "\r\n"
MERGE_FAILED = ("指定されたファイルが見つかりませんでした。\nアップデートは成功しましたが、\n"
                "アップデート情報の更新に失敗しました。[0x00000003]")
MERGE_FAILED_CAPTION = "アップデート情報の更新に失敗しました。"
SECRET = b"secret of someone else;\r\n"


class EntryListBuildTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(os.environ["E2E_WORK_DIR"]) / "entry_list_build"
        shutil.rmtree(cls.work, ignore_errors=True)
        payload = cls.work / "payload"
        shutil.copytree(harness.windows_build_dir() / "sample" / "new", payload)
        (payload / "list.txt").write_bytes(b"a;\r\n")
        description = (SOURCE / "sample" / "update.ini").read_text(encoding="utf-8")
        ini = cls.work / "with_list.ini"
        ini.write_text(description.replace("EntryList=\n", "EntryList=list.txt\n"), encoding="utf-8")
        env = dict(os.environ, FPTOOL=str(harness.host_tool_fptool()))
        done = subprocess.run(["bash", str(SOURCE / "tools" / "make_update.sh"), str(ini), "--payload", str(payload),
                               "--tree", str(cls.work / "tree")], capture_output=True, text=True, env=env)
        if done.returncode != 0:
            raise harness.HarnessError(f"make_update.sh failed ({done.returncode}):\n{done.stdout}{done.stderr}")
        cls.updater = cls.work / "tree" / "UpDate.exe"

    def setUp(self):
        self.wine = harness.session()
        self.install = self.wine.install_sample("old")
        (self.install / "list.txt").write_bytes(b"b;\r\n")
        self.wine.write_profile(PROFILE)

    def test_the_list_is_merged_into_the_installed_file(self):
        run = self.wine.run_updater("OK", "OK", updater=self.updater)
        report = run.describe()
        self.assertEqual([(m.text, m.style) for m in run.messages],
                         [(CONFIRM_UPDATE, MB_OKCANCEL | MB_ICONWARNING), (UPDATE_FINISHED, MB_OK)], report)
        self.assertEqual(run.exit_code, 0, report)
        # New entries first; the file grows by the list's size.
        self.assertEqual((self.install / "list.txt").read_bytes(), b"a;\nb;\r\n\0", report)
        self.assertEqual(harness.verify_installation(self.install), "", report)

    def test_an_installed_list_that_is_a_link_is_not_read(self):
        outside = self.wine.unix_path("C:\\e2e\\outside-list")
        self.addCleanup(shutil.rmtree, outside, True)
        for hard in (True, False):
            with self.subTest("hard link" if hard else "symbolic link"):
                self.setUp()
                shutil.rmtree(outside, ignore_errors=True)
                outside.mkdir(parents=True)
                secret = outside / "secret.txt"
                secret.write_bytes(SECRET)
                target = self.install / "list.txt"
                target.unlink()
                if hard:
                    os.link(secret, target)
                else:
                    target.symlink_to(secret)
                exe_before = (self.install / "LMH.exe").read_bytes()
                before = (secret.read_bytes(), secret.stat().st_mtime_ns)
                run = self.wine.run_updater("OK", "OK", "OK", updater=self.updater)
                report = run.describe()
                self.assertEqual([(m.text, m.caption, m.style) for m in run.messages],
                                 [(CONFIRM_UPDATE, CAPTION, MB_OKCANCEL | MB_ICONWARNING),
                                  (MERGE_FAILED, MERGE_FAILED_CAPTION, MB_OK | MB_ICONWARNING),
                                  (UPDATE_ABORTED, CAPTION, MB_OK | MB_ICONWARNING)], report)
                self.assertEqual(run.exit_code, 0, report)
                self.assertEqual((secret.read_bytes(), secret.stat().st_mtime_ns), before, report)
                # Nothing switched, nothing left beside the targets, and no
                # other file in the game's folder holds the other file's bytes.
                self.assertEqual((self.install / "LMH.exe").read_bytes(), exe_before, report)
                self.assertEqual([p.name for p in self.install.rglob("*") if ".UpDate-" in p.name], [], report)
                holding = [p.name for p in self.install.rglob("*")
                           if p.is_file() and not p.is_symlink() and not os.path.samefile(p, secret)
                           and SECRET.strip() in p.read_bytes()]
                self.assertEqual(holding, [], report)

    def test_a_switch_cut_midway_is_recovered_whole_under_wine(self):
        # Wine names the Unix user as the owner of every file, so the start
        # finds that the volume keeps no owners: the switch's own journal
        # counts there, and without one a new set proven by the build's
        # records is finished, and recorded as the run that was cut would
        # have recorded it. The files as a cut after the executable and
        # the module were switched leaves them: both new with their old
        # copies beside them, the list old with its merged text beside it.
        sample = harness.windows_build_dir() / "sample"
        merged = b"a;\nb;\r\n\0"
        journal = b"UpDate switch journal 1\r\n+ LMH.exe\r\n+ dll\\RESOURCE.dll\r\n+ list.txt\r\n.\r\n"
        for with_journal in (True, False):
            with self.subTest("the switch's journal" if with_journal else "no journal"):
                self.setUp()
                old = harness.tree_digest(self.install)
                for entry in ("LMH.exe", "dll/RESOURCE.dll"):
                    (self.install / (entry + ".UpDate-old")).write_bytes((self.install / entry).read_bytes())
                    (self.install / entry).write_bytes((sample / "new" / entry).read_bytes())
                (self.install / "list.txt.UpDate-new").write_bytes(merged)
                if with_journal:
                    (self.install / "UpDate.UpDate-journal").write_bytes(journal)
                profile_before = self.wine.profile_bytes()
                run = self.wine.run_updater("Cancel" if with_journal else "No", updater=self.updater)
                report = run.describe()
                # A finished switch is on record: the start asks whether to update again.
                self.assertEqual([m.text for m in run.messages],
                                 [CONFIRM_UPDATE if with_journal else ALREADY_UPDATED], report)
                record = harness.parse_profile(self.wine.profile_bytes()).get("UPDATE", {}).get("NONACTIVATION")
                if with_journal:
                    self.assertEqual(self.wine.profile_bytes(), profile_before, report)
                else:
                    self.assertEqual(record, "1", report)
                self.assertEqual(run.exit_code, 0, report)
                self.assertEqual([p.name for p in self.install.rglob("*") if ".UpDate-" in p.name], [], report)
                if with_journal:
                    # Not committed: rolled back to the old set.
                    self.assertEqual(harness.tree_digest(self.install), old, report)
                else:
                    # Every new file proven: the switch is finished.
                    for entry in ("LMH.exe", "dll/RESOURCE.dll"):
                        self.assertEqual((self.install / entry).read_bytes(), (sample / "new" / entry).read_bytes(),
                                         entry)
                    self.assertEqual((self.install / "list.txt").read_bytes(), merged, report)
                self.assertEqual(harness.verify_installation(self.install), "", report)


if __name__ == "__main__":
    unittest.main()

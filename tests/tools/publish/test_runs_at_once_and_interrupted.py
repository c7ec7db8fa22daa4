"""kuvaro-publish as separate processes: two publications started together
against one web root, and a publication ended at a chosen point (as a kill
or a power cut ends it), then `check --webroot` and `prune`.

Environment (set by the ctest entry):
  KUVARO_PUBLISH   the native kuvaro-publish
"""

import fcntl
import os
import pathlib
import re
import subprocess
import tempfile
import unittest

PUBLISH = os.environ["KUVARO_PUBLISH"]
RUN_LIMIT = 120  # seconds; a run takes well under one
STOPPED = 86     # the exit status of a run ended at its stop point
FOLDER_COUNT = ".kuvaro-publish.folders"  # the tool's count of release folder names, not served


def as_program(data):
    """`data` made to pass for a Windows program (MZ, then PE where it points)."""
    return b"MZ" + data[2:0x3C] + (0x40).to_bytes(4, "little") + b"PE\0\0" + data[0x44:]


def run(*args, stop_at=None):
    env = dict(os.environ)
    env.pop("KUVARO_PUBLISH_STOP_AT", None)
    if stop_at:
        env["KUVARO_PUBLISH_STOP_AT"] = stop_at
    done = subprocess.run([PUBLISH, *map(str, args)], capture_output=True, text=True, timeout=RUN_LIMIT, env=env)
    return done.returncode, done.stdout, done.stderr


def release_of(statement_path):
    return int(re.search(r"^release (\d+)$", statement_path.read_text(), re.M).group(1))


def snapshot(root):
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


class Site(unittest.TestCase):
    def setUp(self):
        work = tempfile.TemporaryDirectory(prefix="kuvaro-runs-")
        self.addCleanup(work.cleanup)
        self.work = pathlib.Path(work.name)
        # A web server's user must reach the web root, as check insists.
        self.work.chmod(0o755)
        self.www = self.work / "www"
        self.key = self.work / "release.key"
        code, _, err = run("keygen", "--out", self.key)
        self.assertEqual(code, 0, err)

    def source(self, name, seed):
        folder = self.work / name
        folder.mkdir(exist_ok=True)
        (folder / "kuvaro.exe").write_bytes(as_program(bytes([seed]) * 64 + os.urandom(200000)))
        return folder

    def publish(self, source, *extra, stop_at=None):
        return run("--versioned", "--sign-key", self.key, "--source", source, "--webroot", self.www,
                   "--base-url", "http://h/client/", *extra, stop_at=stop_at)

    def test_two_publications_started_together_sign_one_release_after_the_other(self):
        first, second = self.source("c1", 1), self.source("c2", 2)
        self.www.mkdir()
        lock = self.www / ".kuvaro-publish.lock"
        # Held here while both start, so that both meet it; a third that
        # will not wait is turned away with the holder named.
        with open(lock, "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            held.write("pid 1 on the test: holding the web root\n")
            held.flush()
            code, _, err = self.publish(first, "--wait", "0")
            self.assertEqual(code, 5, err)
            self.assertIn("another run holds", err)
            self.assertIn("pid 1 on the test: holding the web root", err)
            self.assertFalse((self.www / "1").exists())
            runs = [subprocess.Popen([PUBLISH, "--versioned", "--sign-key", str(self.key), "--source", str(source),
                                      "--webroot", str(self.www), "--base-url", "http://h/client/", "--wait", "60"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                    for source in (first, second)]
            lock.unlink()
        results = [(p.wait(timeout=RUN_LIMIT), *p.communicate()) for p in runs]
        for code, out, err in results:
            self.assertEqual(code, 0, out + err)
        releases = sorted(release_of(self.www / f"client/r{n}/kuvaro.exe.sig") for n in (1, 2))
        self.assertEqual(releases, [1, 2])
        self.assertEqual((self.work / "release.key.last-release").read_text().splitlines()[0], "2")
        self.assertEqual(release_of(self.www / "1/resinfo-release1.txt.sig"), 2)
        self.assertFalse(lock.exists())
        self.assertFalse((self.work / "release.key.lock").exists())

    def test_an_interrupted_publication_is_named_by_check_and_removed_by_prune(self):
        code, _, err = self.publish(self.source("c1", 1))
        self.assertEqual(code, 0, err)
        live = snapshot(self.www)
        cases = [
            # (stop point, the address published to, what it leaves, its kind in words)
            ("switch", "http://h/client/", "client/r2", "a release folder that no resource information ever named"),
            # r2 went to the stopped run before: its name is not taken again.
            ("rename:kuvaro.exe.gz", "http://h/client/", "client/r3/kuvaro.exe.gz.tmp-",
             "the temporary file of a write"),
            # A fixed folder's archive, written beside the live one.
            ("rename:kuvaro.exe.gz", "http://h/fixed/", "fixed/kuvaro.exe.gz.tmp-", "the temporary file of a write"),
        ]
        for stop_at, address, left, words in cases:
            with self.subTest(stop_at=stop_at, address=address):
                extra = ["--base-url", address, "--move-path"] if "fixed" in address else []
                if extra:
                    code, _, err = run("--sign-key", self.key, "--source", self.source("c2", 2), "--webroot",
                                       self.www, *extra, stop_at=stop_at)
                else:
                    code, _, err = self.publish(self.source("c2", 2), stop_at=stop_at)
                self.assertEqual(code, STOPPED, err)
                # The live site is whole: players are still sent to r1. The
                # count of folder names moves on: a name a stopped run took
                # is never taken again.
                after = snapshot(self.www)
                self.assertEqual({k: v for k, v in after.items() if k in live and k != FOLDER_COUNT},
                                 {k: v for k, v in live.items() if k != FOLDER_COUNT})
                self.assertIn("completed no", (self.work / "release.key.last-release").read_text())

                code, out, _ = run("check", "--webroot", self.www)
                self.assertEqual(code, 1, out)
                problems = [line for line in out.splitlines() if line.startswith("PROBLEM [leftover]")]
                self.assertTrue(any(str(self.www / left) in line and words in line for line in problems), out)

                code, out, err = run("prune", "--webroot", self.www, "--keep", "2")
                self.assertEqual(code, 0, err)
                self.assertIn("removed", out)
                code, out, _ = run("check", "--webroot", self.www)
                self.assertEqual(code, 0, out)
                self.assertEqual({k: v for k, v in snapshot(self.www).items() if k != FOLDER_COUNT},
                                 {k: v for k, v in live.items() if k != FOLDER_COUNT})

        # The number spent by the stopped runs is not asked about: the next
        # run into this web root goes on above it by itself.
        code, out, err = self.publish(self.source("c3", 3))
        self.assertEqual(code, 0, err)
        self.assertIn("did not complete; going on with release", err)
        recorded = int((self.work / "release.key.last-release").read_text().splitlines()[0])
        self.assertEqual(release_of(self.www / "1/resinfo-release1.txt.sig"), recorded)
        self.assertIn("completed yes", (self.work / "release.key.last-release").read_text())


if __name__ == "__main__":
    unittest.main(verbosity=2)

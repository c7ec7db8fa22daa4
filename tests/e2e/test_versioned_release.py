"""Versioned publishing end to end: two releases published with
`kuvaro-publish --versioned`, the older pruned, served by nginx with the
shipped configuration; the launcher moves from the first to the second, and
nothing the current resource information names is removed or rewritten.

Environment: as test_refresh_and_launch.py, plus KUVARO_PUBLISH_EXE (the
Windows kuvaro-publish, run under Wine as an operator on Windows would).
"""

import os
import pathlib
import subprocess
import tempfile
import unittest

from published import BASE_URL_PREFIX, CLIENT, RESINFO
from harness import (APP_FOLDER, APP_FOLDER_WIN, SERVICE_PORT, STAND_IN_CLIENT, LauncherTestCase, Nginx, end_clients,
                     leftover_temp_files, reset_app_folder, windows_path)

PUBLISH = os.environ["KUVARO_PUBLISH_EXE"]
RUN_LIMIT = 90
BASE = f"http://127.0.0.1:{SERVICE_PORT}/client/"
# A program may carry bytes after its image; they make two releases of the
# same stand-in client differ.
RELEASES = {1: STAND_IN_CLIENT + b"release one", 2: STAND_IN_CLIENT + b"release two, a little longer"}


class FakeWebRoot:
    """What harness.Nginx needs of a web root: its path."""

    def __init__(self, path):
        self.path = path


def snapshot(folder):
    """Every file below `folder`: its bytes and modification time."""
    return {str(p.relative_to(folder)): (p.read_bytes(), p.stat().st_mtime_ns)
            for p in sorted(folder.rglob("*")) if p.is_file()}


class VersionedRelease(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.work = tempfile.TemporaryDirectory(prefix="kuvaro-versioned-")
        self.addCleanup(self.work.cleanup)
        self.webroot = pathlib.Path(self.work.name) / "www"

    def publish(self, *args):
        done = subprocess.run(["wine", PUBLISH, *args], capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace"))
        return done.stdout.decode(errors="replace")

    def publish_release(self, number):
        source = pathlib.Path(self.work.name) / f"source{number}"
        source.mkdir()
        (source / CLIENT).write_bytes(RELEASES[number])
        return self.publish("--versioned", "--source", windows_path(source), "--webroot", windows_path(self.webroot),
                            "--base-url", BASE)

    def resource_information(self):
        return (self.webroot / "1/resinfo-release1.txt").read_bytes()

    def run_launcher(self):
        self.client_log.write_bytes(b"")
        launcher = self.launch()
        self.assertEqual(launcher.wait(RUN_LIMIT), 0)
        starts = self.client_log.read_bytes().decode("cp1252").split("\n")
        end_clients(self.probe)
        return starts[0]

    def test_launcher_moves_to_the_second_release_and_the_current_one_is_never_touched(self):
        reset_app_folder()
        self.publish_release(1)
        self.assertEqual(self.resource_information(), BASE_URL_PREFIX + f"{BASE}r1/".encode())
        server = self.serve(Nginx, FakeWebRoot(self.webroot))

        self.assertEqual(self.run_launcher(), f"{APP_FOLDER_WIN}\\kuvaro.exe {BASE}r1/")
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), RELEASES[1])

        first = snapshot(self.webroot / "client/r1")
        self.publish_release(2)
        # The first release was current until the last write and is untouched.
        self.assertEqual(snapshot(self.webroot / "client/r1"), first)
        self.assertEqual(self.resource_information(), BASE_URL_PREFIX + f"{BASE}r2/".encode())
        second = snapshot(self.webroot / "client/r2")
        self.assertEqual(set(second), {"kuvaro.exe.md5", "kuvaro.exe.gz"})

        out = self.publish("prune", "--webroot", windows_path(self.webroot), "--keep", "1")
        self.assertIn("r1: removed", out)
        self.assertEqual(sorted(p.name for p in (self.webroot / "client").iterdir()), ["r2"])
        self.assertEqual(snapshot(self.webroot / "client/r2"), second)

        requests_before = len(server.paths())
        self.assertEqual(self.run_launcher(), f"{APP_FOLDER_WIN}\\kuvaro.exe {BASE}r2/")
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), RELEASES[2])
        self.assertEqual(server.paths()[requests_before:],
                         [RESINFO, "/client/r2/kuvaro.exe.md5", "/client/r2/kuvaro.exe.gz"])
        self.assertEqual(snapshot(self.webroot / "client/r2"), second)
        self.assertEqual(leftover_temp_files(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)

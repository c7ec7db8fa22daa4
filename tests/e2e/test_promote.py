"""The way back from a broken client, end to end: two signed releases
published with the native kuvaro-publish and the test release key, then
`promote r1`; a launcher built with that key, which refuses any release
older than the one it holds, takes the promoted one and starts the first
client again.

Environment: as test_refresh_and_launch.py, plus KUVARO_SIGNED_LAUNCHER (a
launcher carrying the test release key) and KUVARO_NATIVE_PUBLISH (the
native kuvaro-publish, which signs; the Windows build of the tool cannot).
"""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

from published import BASE_URL_PREFIX, CLIENT, RESINFO
from harness import (APP_FOLDER, APP_FOLDER_WIN, SERVICE_PORT, STAND_IN_CLIENT, LauncherTestCase, Nginx, end_clients,
                     reset_app_folder)
from statements import RELEASE_KEY

PUBLISH = os.environ["KUVARO_NATIVE_PUBLISH"]
SIGNED_LAUNCHER = os.environ["KUVARO_SIGNED_LAUNCHER"]
RUN_LIMIT = 90
BASE = f"http://127.0.0.1:{SERVICE_PORT}/client/"
GOOD = STAND_IN_CLIENT + b"\0the client that works"
BROKEN = STAND_IN_CLIENT + b"\0the client that crashes on start"


class FakeWebRoot:
    """What harness.Nginx needs of a web root: its path."""

    def __init__(self, path):
        self.path = path


class Promote(LauncherTestCase):
    def setUp(self):
        super().setUp()
        if not os.access(PUBLISH, os.X_OK):
            self.fail(f"no native kuvaro-publish at {PUBLISH}: scripts/build makes it")
        work = tempfile.TemporaryDirectory(prefix="kuvaro-promote-")
        self.addCleanup(work.cleanup)
        self.work = pathlib.Path(work.name)
        self.webroot = self.work / "www"
        # A copy, so that the key's release record lies in the scratch folder.
        self.key = self.work / "release.pem"
        shutil.copyfile(RELEASE_KEY, self.key)
        self.key.chmod(0o600)

    def publish(self, *args):
        done = subprocess.run([PUBLISH, *map(str, args)], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def publish_client(self, name, client):
        source = self.work / name
        source.mkdir()
        (source / CLIENT).write_bytes(client)
        return self.publish("--versioned", "--sign-key", self.key, "--source", source, "--webroot", self.webroot,
                            "--base-url", BASE)

    def run_launcher(self):
        self.client_log.write_bytes(b"")
        launcher = self.launch(program=SIGNED_LAUNCHER)
        self.assertEqual(launcher.wait(RUN_LIMIT), 0)
        starts = self.client_log.read_bytes().decode("cp1252").split("\n")
        end_clients(self.probe)
        return starts[0]

    def release_of(self, relative):
        return int(re.search(r"^release (\d+)$", (self.webroot / relative).read_text(), re.M).group(1))

    def test_a_promoted_release_is_taken_by_a_signing_launcher(self):
        reset_app_folder()
        self.publish_client("good", GOOD)
        self.serve(Nginx, FakeWebRoot(self.webroot))
        self.assertEqual(self.run_launcher(), f"{APP_FOLDER_WIN}\\kuvaro.exe {BASE}r1/")

        self.publish_client("broken", BROKEN)
        self.assertEqual(self.run_launcher(), f"{APP_FOLDER_WIN}\\kuvaro.exe {BASE}r2/")
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), BROKEN)

        out = self.publish("promote", "r1", "--webroot", self.webroot, "--sign-key", self.key)
        self.assertIn("release r3: ", out)
        self.assertEqual((self.webroot / RESINFO.lstrip("/")).read_bytes(), BASE_URL_PREFIX + f"{BASE}r3/".encode())
        self.assertEqual([self.release_of(p) for p in ("client/r3/kuvaro.exe.sig", "1/resinfo-release1.txt.sig")],
                         [3, 3])

        # The launcher holds release 2 and takes 3, the first client's bytes.
        self.assertEqual(self.run_launcher(), f"{APP_FOLDER_WIN}\\kuvaro.exe {BASE}r3/")
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), GOOD)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The application folder on a file system with room for the old client but
not for the new one: the old client stays, the staging file is gone, the
player sees a box and nothing starts. Mounts a small tmpfs over the folder,
so it runs as root; the mount is always taken away again."""

import os
import random
import subprocess
import unittest

from published import BASE_URL_PREFIX, CLIENT
from harness import (APP_FOLDER, STAND_IN_CLIENT, RESTART_ADVICE, WINDOW_TITLE, LauncherTestCase, leftover_temp_files,
                     mounted, unmount)

RUN_LIMIT = 60
MIB = 1024 * 1024
# Room for the old client and a little more, far from room for the new one.
FOLDER_SIZE = 2 * MIB
OLD_CLIENT = STAND_IN_CLIENT + b"old build"
NEW_CLIENT = STAND_IN_CLIENT + random.Random(3).randbytes(4 * MIB)


class FullDisk(LauncherTestCase):
    def setUp(self):
        self.assertLess(len(OLD_CLIENT), FOLDER_SIZE // 2)
        super().setUp()
        self.root.resinfo(BASE_URL_PREFIX + self.root.base_url())
        self.root.publish(CLIENT, NEW_CLIENT)
        # A run that was itself killed may have left its mount behind.
        while mounted(APP_FOLDER):
            unmount(APP_FOLDER)
        APP_FOLDER.mkdir(parents=True, exist_ok=True)
        for entry in APP_FOLDER.iterdir():
            entry.unlink()

    def test_client_that_does_not_fit_keeps_the_old_one(self):
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={FOLDER_SIZE}", "tmpfs", str(APP_FOLDER)], check=True)
        try:
            (APP_FOLDER / CLIENT).write_bytes(OLD_CLIENT)
            self.serve()
            launcher = self.launch()
            try:
                state = self.wait_for_box(launcher, RUN_LIMIT)
                # The cause is named: no digest failed, the disk was full.
                self.assertEqual(state["box_text"], b"kuvaro.exe does not fit on the disk\r\n\r\n" + RESTART_ADVICE)
                self.assertEqual(state["box_caption"], WINDOW_TITLE)
                # While the player reads it: the old client and nothing else,
                # and no archive either, should the launcher be killed now.
                self.assertEqual(os.listdir(APP_FOLDER), [CLIENT])
                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
                self.assertEqual(leftover_temp_files(), [])
                self.close_after_box(launcher, "esc")
            finally:
                launcher.kill()
            self.assertEqual(self.probe.state()["client"], 0)
            self.assertEqual(self.client_log.read_bytes(), b"")
            self.assertEqual(os.listdir(APP_FOLDER), [CLIENT])
            self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
            self.assertEqual(leftover_temp_files(), [])
        finally:
            unmount(APP_FOLDER)
        self.assertFalse(mounted(APP_FOLDER))


if __name__ == "__main__":
    unittest.main(verbosity=2)

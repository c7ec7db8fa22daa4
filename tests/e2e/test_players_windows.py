"""The launcher on players' own Windows: a profile folder named outside the
system code page, a program that holds the installed client for a while,
and the boxes read back as the player sees them on a Japanese and on an
English system."""

import pathlib
import shutil
import tempfile
import time
import unittest

from published import BASE_URL_PREFIX, CLIENT, RESINFO, STAGING_PREFIX
from harness import CLIENT_ARCHIVE_PATH, CLIENT_DIGEST_PATH
from harness import (APP_FOLDER, DEFAULT_LOCAL_APPDATA, PREFIX, RESTART_ADVICE, STAND_IN_CLIENT, WINDOW_TITLE,
                     LauncherTestCase, end_clients, end_clients_if_any, leftover_temp_files, md5_text,
                     reset_app_folder, set_local_appdata, wait_until)

RUN_LIMIT = 60
JAPANESE = "ja_JP.UTF-8"  # code page 932
ENGLISH = "en_US.UTF-8"  # code page 1252
ADVICE = RESTART_ADVICE.decode("cp932")
OLD_CLIENT = STAND_IN_CLIENT + b"old build"
# Large enough that its unpacking is seen before the move.
NEW_CLIENT = STAND_IN_CLIENT + bytes(range(256)) * 4096


class PlayersWindows(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.addCleanup(end_clients_if_any, self.probe)
        self.root.resinfo(BASE_URL_PREFIX + self.root.base_url())

    def test_profile_and_temporary_folder_outside_the_code_page(self):
        rows = [
            # Hangul, which code page 932 cannot hold.
            ("Hangul on a Japanese system", JAPANESE, "프로필"),
            # Japanese, which code page 1252 cannot hold; "René" as well.
            ("Japanese on an English system", ENGLISH, "プロフィール René"),
        ]
        self.root.publish(CLIENT, STAND_IN_CLIENT)
        server = self.serve()
        for name, locale, folder_name in rows:
            with self.subTest(name):
                profile = PREFIX / "drive_c/users/root" / folder_name
                self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
                local = profile / "AppData/Local"
                temp = profile / "Temp"
                local.mkdir(parents=True, exist_ok=True)
                temp.mkdir(parents=True, exist_ok=True)
                local_win = f"C:\\users\\root\\{folder_name}\\AppData\\Local"
                temp_win = f"C:\\users\\root\\{folder_name}\\Temp"
                set_local_appdata(local_win)
                self.addCleanup(set_local_appdata, DEFAULT_LOCAL_APPDATA)
                wide_log = pathlib.Path(tempfile.mktemp(prefix="kuvaro-client-utf8-"))
                self.addCleanup(lambda p=wide_log: p.unlink(missing_ok=True))
                before = len(server.paths())

                launcher = self.launch(windows_environment={"TMP": temp_win, "TEMP": temp_win},
                                       environment={"LC_ALL": locale, "KUVARO_CLIENT_LOG_UTF8": str(wide_log)})
                self.assertEqual(launcher.wait(RUN_LIMIT), 0)
                self.assertEqual(self.probe.state()["client"], 1, "the client did not start")

                app = local / "Q-ORB/kuvaro/app"
                self.assertEqual((app / CLIENT).read_bytes(), STAND_IN_CLIENT)
                self.assertEqual(server.paths()[before:], [RESINFO, CLIENT_DIGEST_PATH,
                                                           CLIENT_ARCHIVE_PATH])
                record = wide_log.read_bytes().decode("utf-8").split("\n")
                app_win = local_win + "\\Q-ORB\\kuvaro\\app"
                self.assertEqual(record[:2], [f"{app_win}\\kuvaro.exe {self.root.base_url().decode()}", app_win])
                # The archive went through the temporary folder and is gone.
                self.assertEqual(list(temp.glob("mj*.tmp")), [])
                self.assertEqual(sorted(p.name for p in app.iterdir()), [CLIENT])
                end_clients(self.probe)

    def test_a_held_client_is_waited_for(self):
        rows = [
            # (what, how long the holder keeps the client after the new one
            # is unpacked, whether it is installed)
            ("held 1 s", 1, True),
            ("held 15 s", 15, False),
        ]
        self.root.publish(CLIENT, NEW_CLIENT)
        self.serve()
        for name, hold_seconds, installed in rows:
            with self.subTest(name):
                reset_app_folder({CLIENT: OLD_CLIENT})
                self.client_log.write_bytes(b"")
                holder = self.hold(CLIENT, 60000)
                launcher = self.launch()
                # The new client is there in full, beside the held one.
                wait_until(lambda: any(p.name.startswith(STAGING_PREFIX) for p in APP_FOLDER.iterdir())
                           or not launcher.running(), RUN_LIMIT, interval=0.02, what="the staging file")
                held_from = time.monotonic()
                if installed:
                    time.sleep(hold_seconds)
                    holder.let_go()
                    self.assertEqual(launcher.wait(RUN_LIMIT), 0)
                    self.assertEqual(self.probe.state()["client"], 1, "the client did not start")
                    self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), NEW_CLIENT)
                    end_clients(self.probe)
                else:
                    state = self.wait_for_box(launcher, hold_seconds)
                    waited = time.monotonic() - held_from
                    self.assertEqual(state["box_text"], b"kuvaro.exe is in use by another program\r\n\r\n" +
                                     RESTART_ADVICE)
                    self.assertEqual(state["box_caption"], WINDOW_TITLE)
                    # While the box is up: the old client, and nothing beside it.
                    self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
                    self.assertEqual(leftover_temp_files(), [])
                    print(f"{name}: the box came {waited:.1f} s after the new client was unpacked")
                    holder.let_go()
                    self.close_after_box(launcher, "esc")
                    self.assertEqual(self.client_log.read_bytes(), b"")
                    self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
                self.assertEqual(holder.wait(10), 0)
                self.assertEqual(leftover_temp_files(), [])

    def test_boxes_read_right_on_japanese_and_english_systems(self):
        maintenance = "メンテナンス中です。18:00まで"
        cases = [
            ("invalid md5", None, "kuvaro.exe invalid md5\r\n\r\n" + ADVICE),
            ("Shift_JIS message", maintenance.encode("cp932"), maintenance),
            # Characters Shift_JIS does not hold, in a UTF-8 message.
            ("UTF-8 message", ("René: " + maintenance).encode("utf-8"), "René: " + maintenance),
        ]
        self.serve()
        for locale in (JAPANESE, ENGLISH):
            for name, message, expected in cases:
                with self.subTest(locale=locale, box=name):
                    reset_app_folder({CLIENT: OLD_CLIENT})
                    if message is None:
                        self.root.resinfo(BASE_URL_PREFIX + self.root.base_url())
                        self.root.publish(CLIENT, STAND_IN_CLIENT, digest=md5_text(b"another build"))
                    else:
                        self.root.resinfo(message)
                    launcher = self.launch(environment={"LC_ALL": locale})
                    try:
                        state = self.wait_for_box(launcher, RUN_LIMIT)
                        self.assertEqual(state["box_wtext"].decode("utf-8"), expected)
                        self.assertEqual(state["box_caption"], WINDOW_TITLE)
                        if locale == JAPANESE and message in (None, expected.encode("cp932", errors="replace")):
                            # On a Japanese system, the very bytes the byte-string box showed.
                            self.assertEqual(state["box_text"], expected.encode("cp932"))
                        self.close_after_box(launcher, "esc")
                    finally:
                        # A box left up would be taken for the next case's.
                        launcher.kill()


if __name__ == "__main__":
    unittest.main(verbosity=2)

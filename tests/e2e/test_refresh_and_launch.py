"""The launcher from start to end: refreshing the program files and starting
the client, against Python's http.server (HTTP/1.0) and nginx (HTTP/1.1)."""

import gzip
import os
import pathlib
import shutil
import tempfile
import time
import unittest

from published import BASE_URL_PREFIX, CLIENT, GRAPHICS_LIBRARY, RESINFO
from harness import CLIENT_ARCHIVE_PATH, CLIENT_DIGEST_PATH
from harness import (APP_FOLDER, APP_FOLDER_WIN, DEFAULT_LOCAL_APPDATA, LOCAL_APPDATA, MARKING_LIBRARY, RESTART_ADVICE,
                     RETRY_PAUSE, SERVICE_PORT, STAND_IN_CLIENT, WINDOW_TITLE, LauncherTestCase, Nginx, PythonServer,
                     end_clients, end_clients_if_any, holds_for, leftover_temp_files, md5_text,
                     put_back_system_library, reset_app_folder, system_library_aside, set_local_appdata, wait_until,
                     windows_path)

OLD_CLIENT = b"MZ old client that must survive a failed update"
STAND_IN_GRAPHICS_LIBRARY = b"MZ stand-in graphics library " * 512
RUN_LIMIT = 90
SHOW_LIMIT = 10
# How long a window is watched that must not go away by itself.
STAYS_FOR = 1


class LauncherScenario(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        # A run that was broken off may have left the folder moved, or the
        # system's graphics library out of the way.
        set_local_appdata(DEFAULT_LOCAL_APPDATA)
        put_back_system_library(GRAPHICS_LIBRARY)

    def setUp(self):
        super().setUp()
        self.addCleanup(end_clients_if_any, self.probe)

    def client_starts(self):
        """(command line, current folder) of each start of the stand-in client."""
        records = self.client_log.read_bytes().split(b"---\n")
        return [tuple(r.decode("cp1252").split("\n")[:2]) for r in records if r.strip()]

    def wait_for_box(self, launcher, timeout=RUN_LIMIT):
        return super().wait_for_box(launcher, timeout)

    def publish_client(self, **kwargs):
        self.root.resinfo(BASE_URL_PREFIX + self.root.base_url())
        self.root.publish(CLIENT, STAND_IN_CLIENT, **kwargs)

    def serve_current_client_and_library(self):
        """A current client in the application folder, the graphics library
        published beside it; returns the server."""
        reset_app_folder({CLIENT: STAND_IN_CLIENT})
        self.publish_client()
        self.root.publish(GRAPHICS_LIBRARY, STAND_IN_GRAPHICS_LIBRARY)
        return self.serve()

    def test_first_run_downloads_verifies_and_starts_the_client(self):
        for server_class in (PythonServer, Nginx):
            with self.subTest(server=server_class.__name__):
                reset_app_folder()
                self.client_log.write_bytes(b"")
                self.publish_client()
                server = server_class(self.root)
                try:
                    launcher = self.launch()
                    self.assertEqual(launcher.wait(RUN_LIMIT), 0)
                    # The launcher waited for the client to be ready before it went away.
                    self.assertEqual(self.probe.state()["client"], 1)
                    paths = server.paths()
                finally:
                    server.close()
                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), STAND_IN_CLIENT)
                base = self.root.base_url().decode()
                self.assertEqual(self.client_starts(),
                                 [(APP_FOLDER_WIN + "\\kuvaro.exe " + base, APP_FOLDER_WIN)])
                self.assertEqual(paths, [RESINFO, CLIENT_DIGEST_PATH, CLIENT_ARCHIVE_PATH])
                self.assertEqual(leftover_temp_files(), [])
                end_clients(self.probe)

    def test_current_client_is_started_without_a_download(self):
        reset_app_folder({CLIENT: STAND_IN_CLIENT})
        self.publish_client()
        server = self.serve()
        launcher = self.launch()
        first_seen = first_visible = None
        byte_positions = set()
        while launcher.running():
            state = self.probe.state()
            now = time.monotonic()
            if state["launcher"]:
                first_seen = first_seen or now
                # -1: the bar was gone already, read while the window closed.
                if state["byte_pos"] != -1:
                    byte_positions.add(state["byte_pos"])
                if state["visible"]:
                    first_visible = first_visible or now
            self.assertLess(now - launcher.started, RUN_LIMIT)
        self.assertEqual(launcher.wait(5), 0)
        self.assertNotIn(CLIENT_ARCHIVE_PATH, server.paths())
        self.assertLessEqual(byte_positions, {0})
        if first_visible is not None:  # shown only by the one-second timer
            self.assertGreaterEqual(first_visible - first_seen, 0.8)
        self.assertEqual(len(self.client_starts()), 1)
        self.assertEqual(leftover_temp_files(), [])

    def test_digest_that_cannot_match_shows_invalid_md5_and_keeps_the_old_client(self):
        reset_app_folder({CLIENT: OLD_CLIENT})
        self.publish_client(digest=md5_text(b"something else"))
        self.serve()
        launcher = self.launch()
        state = self.wait_for_box(launcher)
        self.assertEqual(state["box_text"], b"kuvaro.exe invalid md5\r\n\r\n" + RESTART_ADVICE)
        self.assertEqual(state["box_caption"], WINDOW_TITLE)
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
        self.probe.ask("dismiss")
        wait_until(lambda: not self.probe.state().get("box"), SHOW_LIMIT, what="the box to go")
        # The window stays after the box, until the player closes it.
        holds_for(lambda: launcher.running() and self.probe.state()["launcher"] == 1, STAYS_FOR,
                  what="the window after the box")
        self.assertTrue(launcher.running())
        self.assertEqual(self.probe.state()["launcher"], 1)
        self.probe.ask("esc")
        self.assertEqual(launcher.wait(20), 0)
        self.assertEqual(self.client_starts(), [])
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
        self.assertEqual(leftover_temp_files(), [])

    def test_damaged_archives_keep_the_old_client(self):
        good = gzip.compress(STAND_IN_CLIENT, mtime=0)
        corrupt = bytearray(good)
        for i in range(len(good) // 2, len(good) // 2 + 64):
            corrupt[i] ^= 0x5A
        for name, archive in (("corrupt", bytes(corrupt)), ("cut", good[: len(good) // 2])):
            with self.subTest(archive=name):
                reset_app_folder({CLIENT: OLD_CLIENT})
                self.publish_client(archive=archive)
                server = PythonServer(self.root)
                try:
                    launcher = self.launch()
                    state = self.wait_for_box(launcher)
                    self.assertEqual(state["box_text"], b"kuvaro.exe invalid md5\r\n\r\n" + RESTART_ADVICE)
                    self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
                    self.close_after_box(launcher)
                finally:
                    server.close()
                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
                self.assertEqual(leftover_temp_files(), [])
                self.assertEqual(self.client_starts(), [])

    def test_closing_the_window_during_a_slow_download_stops_it(self):
        reset_app_folder({CLIENT: OLD_CLIENT})
        big = os.urandom(3 * 1024 * 1024)
        self.root.resinfo(BASE_URL_PREFIX + self.root.base_url())
        self.root.publish(CLIENT, big)
        server = self.serve()
        server.throttle[".gz"] = 256 * 1024
        launcher = self.launch()
        def byte_bar_moved():
            self.assertTrue(launcher.running(), "the launcher ended before its download")
            return self.probe.state().get("byte_pos", 0) > 0
        wait_until(byte_bar_moved, RUN_LIMIT, interval=0.2, what="the byte bar to move")
        # The first block asks for the window to be shown; the window thread
        # does so when it gets to it.
        state = wait_until(lambda: (lambda s: s if s.get("visible") else None)(self.probe.state()), SHOW_LIMIT,
                           interval=0.05, what="the window to be shown during the download")
        # The step bar: second of two steps while the client is fetched.
        self.assertEqual((state["step_lo"], state["step_hi"], state["step_pos"]), (0, 2, 2))
        self.assertEqual(state["byte_hi"], len(gzip.compress(big, mtime=0)))
        self.probe.ask("esc")
        closed = time.monotonic()
        self.assertEqual(launcher.wait(20), 0)
        self.assertLess(time.monotonic() - closed, 10)
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
        self.assertEqual(self.client_starts(), [])
        self.assertEqual(leftover_temp_files(), [])

    def test_library_planted_in_the_current_folder_is_never_loaded(self):
        # The system has no graphics library here (native only, the prefix's
        # copy out of the way), so the launcher looks for one by name; a
        # copy in the folder it was started from must play no part.
        server = self.serve_current_client_and_library()
        started_from = pathlib.Path(tempfile.mkdtemp(prefix="kuvaro-started-from-"))
        self.addCleanup(shutil.rmtree, started_from)
        shutil.copyfile(MARKING_LIBRARY, started_from / GRAPHICS_LIBRARY)
        # Wine starts its desktop process for the first program of a display
        # that asks for windows, in that program's folder; let the probe be
        # that program, so that only the launcher starts in the planted folder.
        self.probe.state()
        with system_library_aside(GRAPHICS_LIBRARY):
            launcher = self.launch(dll_overrides="gdiplus=n", cwd=started_from)
            try:
                ended = launcher.wait(RUN_LIMIT)
            except AssertionError as late:
                ended = late
        mark = started_from / "gdiplus.dll.loaded"
        self.assertEqual(mark.read_text().splitlines() if mark.exists() else [], [],
                         "programs that loaded the planted library")
        self.assertEqual(ended, 0)
        # The system's library counted as missing and was fetched.
        self.assertIn("/files/gdiplus.dll.md5", server.paths())
        self.assertEqual((APP_FOLDER / GRAPHICS_LIBRARY).read_bytes(), STAND_IN_GRAPHICS_LIBRARY)
        self.assertEqual(len(self.client_starts()), 1)

    def test_missing_graphics_library_is_fetched_and_then_current(self):
        server = self.serve_current_client_and_library()
        for run in (1, 2):
            launcher = self.launch(dll_overrides="gdiplus=d")
            self.assertEqual(launcher.wait(RUN_LIMIT), 0)
            end_clients(self.probe)
        self.assertEqual((APP_FOLDER / GRAPHICS_LIBRARY).read_bytes(), STAND_IN_GRAPHICS_LIBRARY)
        paths = server.paths()
        self.assertEqual(paths.count("/files/gdiplus.dll.md5"), 2)
        self.assertEqual(paths.count("/files/gdiplus.dll.gz"), 1)  # current on the second run
        self.assertEqual(leftover_temp_files(), [])

    def test_failed_requests_are_retried_after_a_pause(self):
        # The server is down when the launcher starts, then comes up.
        reset_app_folder({CLIENT: STAND_IN_CLIENT})
        self.publish_client()
        launcher = self.launch()
        # The refused first attempt shows the window; once it is shown the
        # attempt is behind the launcher, and the server can come up.
        wait_until(lambda: self.probe.state().get("visible") == 1, 5, what="the window to show")
        shown = time.monotonic()
        server = self.serve()
        # Then a 404 for the digest text, once.
        answered = []

        def not_found_once(handler):
            if not answered:
                answered.append(time.monotonic())
                handler.send_error(404)
            else:
                handler.__class__.__bases__[0].do_GET(handler)
        server.rules[CLIENT_DIGEST_PATH] = not_found_once
        self.assertEqual(launcher.wait(RUN_LIMIT), 0)
        times = {}
        for t, path in server.requests():
            times.setdefault(path, []).append(t)
        # Seeing the window takes the probe a moment after the refusal.
        self.assertGreater(times[RESINFO][0] - shown, RETRY_PAUSE - 0.5)
        digest_times = times[CLIENT_DIGEST_PATH]
        self.assertEqual(len(digest_times), 2)
        self.assertGreater(digest_times[1] - digest_times[0], RETRY_PAUSE - 0.5)
        self.assertLess(digest_times[1] - digest_times[0], RETRY_PAUSE + 4)

    def test_client_inherits_no_handle_and_no_handover_variable(self):
        # The server is down at first: the refused connect is traced, which
        # makes the trace's socket (inheritable, as every socket is), held by
        # the launcher from then on. A handover variable, well-formed, is in
        # the environment it starts in.
        reset_app_folder({CLIENT: STAND_IN_CLIENT})
        self.publish_client()
        log = LOCAL_APPDATA / "Q-ORB/kuvaro/launcher.log"
        log.unlink(missing_ok=True)
        inherited = pathlib.Path(self.client_log.with_suffix(".inherited"))
        self.addCleanup(inherited.unlink, missing_ok=True)
        launcher = self.launch(environment={"KUVARO_CLIENT_INHERITED": windows_path(inherited),
                                            "KUVARO_HANDOVER": "4;8;16;12;kuvaro.exe"})
        wait_until(lambda: log.exists() and b"connect error" in log.read_bytes(), RUN_LIMIT,
                   what="the refused connect in the log")
        self.serve()
        self.assertEqual(launcher.wait(RUN_LIMIT), 0)
        self.assertEqual(self.probe.state()["client"], 1)
        self.assertEqual(inherited.read_text(), "inheritable=0 handover=-\n")

    def test_redirect_to_another_port_is_followed(self):
        other_port = SERVICE_PORT + 1
        reset_app_folder()
        self.root.resinfo(BASE_URL_PREFIX + self.root.base_url(other_port))
        self.root.publish(CLIENT, STAND_IN_CLIENT)
        front = self.serve()
        back = self.serve(port=other_port)

        def moved(handler):
            handler.send_response(302)
            handler.send_header("Location", f"http://127.0.0.1:{other_port}/1/resinfo-release1.txt")
            handler.end_headers()
        front.rules[RESINFO] = moved
        launcher = self.launch()
        self.assertEqual(launcher.wait(RUN_LIMIT), 0)
        self.assertEqual(back.paths(), [RESINFO, CLIENT_DIGEST_PATH, CLIENT_ARCHIVE_PATH])
        self.assertEqual(self.client_starts()[0][0],
                         APP_FOLDER_WIN + "\\kuvaro.exe " + self.root.base_url(other_port).decode())

    def test_client_missing_at_launch_is_reported_then_shown(self):
        # A published digest of 32 zeros is what a missing file digests to,
        # so the missing client counts as current and its start fails.
        reset_app_folder()
        self.publish_client(digest=b"0" * 32)
        server = self.serve()
        launcher = self.launch()
        state = self.wait_for_box(launcher)
        self.assertIn("/1/report/err.cgi?CreateProcess-err=2", server.paths())
        self.assertEqual(state["box_text"], b"Run MainExe failed err=2")
        self.probe.ask("dismiss")
        self.assertEqual(launcher.wait(20), 0)

    def test_client_the_system_will_not_run_goes_to_the_shell(self):
        # Not a program: the direct start fails with 193 and the shell's
        # "open" is tried; Wine's shell cannot open it either (11).
        not_a_program = b"plain text, not a program\r\n"
        reset_app_folder()
        self.root.resinfo(BASE_URL_PREFIX + self.root.base_url())
        self.root.publish(CLIENT, not_a_program)
        server = self.serve()
        launcher = self.launch()
        state = self.wait_for_box(launcher)
        paths = server.paths()
        self.assertIn("/1/report/err.cgi?ShellExecute-err=11", paths)
        self.assertFalse(any("CreateProcess" in p for p in paths))
        self.assertEqual(state["box_text"], b"Run MainExe failed err=11")
        self.probe.ask("dismiss")
        self.assertEqual(launcher.wait(20), 0)

    def test_no_temporary_file_shows_its_box_and_ends_the_process(self):
        reset_app_folder({CLIENT: STAND_IN_CLIENT})
        self.publish_client()
        server = self.serve()
        missing = "C:\\no-such-temporary-folder"
        launcher = self.launch(windows_environment={"TMP": missing, "TEMP": missing})
        state = self.wait_for_box(launcher)
        self.assertEqual(state["box_text"], b"GetTempFileName failed")
        self.assertEqual(state["box_caption"], WINDOW_TITLE)
        self.probe.ask("dismiss")
        self.assertEqual(launcher.wait(20), 4)
        # Nothing was requested for the file, and the client was not started.
        self.assertNotIn(CLIENT_DIGEST_PATH, server.paths())
        self.assertEqual(self.client_starts(), [])

    def test_blank_in_the_application_folder_path(self):
        set_local_appdata(r"%USERPROFILE%\Local Data")
        self.addCleanup(set_local_appdata, DEFAULT_LOCAL_APPDATA)
        folder_win = "C:\\users\\root\\Local Data\\Q-ORB\\kuvaro\\app"
        folder = APP_FOLDER.parents[4] / "Local Data/Q-ORB/kuvaro/app"
        self.publish_client()
        self.serve()
        launcher = self.launch()
        self.assertEqual(launcher.wait(RUN_LIMIT), 0)
        self.assertEqual((folder / CLIENT).read_bytes(), STAND_IN_CLIENT)
        self.assertEqual(self.client_starts(),
                         [(folder_win + "\\kuvaro.exe " + self.root.base_url().decode(), folder_win)])


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The player's log beside the application folder: launcher.log holds a first
line per run (version, Windows version, code page) and every trace, each with
the local time; at 256 KiB it becomes launcher.old.log, the one older
generation kept. Listens on UDP 127.0.0.1:514 to see that the trace's
datagram stays as it was."""

import datetime
import os
import re
import shutil
import socket
import unittest
from unittest import mock

from published import BASE_URL_PREFIX, CLIENT, RESINFO
from harness import CLIENT_ARCHIVE_PATH, CLIENT_DIGEST_PATH
from harness import (APP_FOLDER, DEFAULT_LOCAL_APPDATA, PREFIX, STAND_IN_CLIENT, Launcher, PythonServer,
                     end_clients, end_clients_if_any, prepare_launcher_test, reset_app_folder, set_local_appdata,
                     wait_until)

LOG_FOLDER = APP_FOLDER.parent
LOG_NAMES = ("launcher.log", "launcher.old.log")
CAP = 256 * 1024
VERSION = os.environ["KUVARO_VERSION"].encode()
RUN_LIMIT = 90
CONNECT_REFUSED = b"connect error=10061"

# A profile folder outside the Japanese code page (Hangul).
HANGUL_PROFILE = "프로필"
HANGUL_LOCAL_APPDATA_WIN = "C:\\users\\root\\" + HANGUL_PROFILE + "\\AppData\\Local"
HANGUL_PROFILE_FOLDER = PREFIX / "drive_c/users/root" / HANGUL_PROFILE
JAPANESE = {"LC_ALL": "ja_JP.UTF-8"}

LINE = re.compile(rb"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) ([^\r\n]*)\r\n")
HEADER = re.compile(rb"Kuvaro Launcher " + re.escape(VERSION) + rb", Windows (\d+)\.(\d+)\.(\d+), code page (\d+)")


def log_lines(path):
    """(time, text) of every line of a log; fails on bytes that are not such lines."""
    data = path.read_bytes()
    lines, position = [], 0
    while position < len(data):
        match = LINE.match(data, position)
        if match is None:
            raise AssertionError(f"not a log line at byte {position} of {path.name}: {data[position:position + 80]!r}")
        stamp = datetime.datetime.strptime(match.group(1).decode(), "%Y-%m-%d %H:%M:%S.%f")
        lines.append((stamp, match.group(2)))
        position = match.end()
    return lines


def line_count(path):
    """Whole lines in a log so far (0 while there is none)."""
    return path.read_bytes().count(b"\r\n") if path.exists() else 0


def clean_logs():
    for name in LOG_NAMES:
        (LOG_FOLDER / name).unlink(missing_ok=True)


def filler(size):
    """Log lines of an earlier run, `size` bytes in all."""
    stamp = b"2020-01-01 00:00:00.000 "
    line = stamp + b"x" * 100 + b"\r\n"
    data = line * (size // len(line))
    rest = size - len(data)
    data += stamp + b"y" * (rest - len(stamp) - 2) + b"\r\n" if rest else b""
    assert len(data) == size
    return data


class TraceListener:
    """UDP 127.0.0.1:514, as a syslog daemon would hear the trace."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 514))

    def receive(self, timeout):
        self.socket.settimeout(timeout)
        return self.socket.recv(4096)

    def receive_rest(self):
        """What arrived and has not been received yet."""
        self.socket.setblocking(False)
        rest = []
        while True:
            try:
                rest.append(self.socket.recv(4096))
            except BlockingIOError:
                return rest

    def close(self):
        self.socket.close()


class LauncherLog(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A run that was broken off may have left the folder moved.
        set_local_appdata(DEFAULT_LOCAL_APPDATA)

    def setUp(self):
        prepare_launcher_test(self)
        self.addCleanup(end_clients_if_any, self.probe)
        reset_app_folder()
        clean_logs()
        self.began = datetime.datetime.now()

    def launch(self):
        launcher = Launcher(self.client_log)
        self.addCleanup(launcher.kill)
        return launcher

    def serve(self):
        server = PythonServer(self.root)
        self.addCleanup(server.close)
        return server

    def publish_client(self):
        self.root.resinfo(BASE_URL_PREFIX + self.root.base_url())
        self.root.publish(CLIENT, STAND_IN_CLIENT)

    def close_when_shown(self, launcher):
        """Ends a run that waits for a server by closing its window (or a box first)."""
        def ended():
            if not launcher.running():
                return True
            state = self.probe.state()
            if state.get("box"):
                self.probe.ask("dismiss")
            elif state.get("launcher"):
                self.probe.ask("esc")
            return False
        wait_until(ended, 30, interval=0.3, what="the launcher to end")

    def assert_lines(self, lines, texts):
        """Each line's text as expected (a compiled pattern matches the whole
        text), with a time from this test's run, in order."""
        self.assertEqual(len(lines), len(texts), lines)
        now = datetime.datetime.now()
        slack = datetime.timedelta(seconds=2)
        previous = self.began - slack
        for (stamp, text), expected in zip(lines, texts):
            if isinstance(expected, bytes):
                self.assertEqual(text, expected)
            else:
                self.assertIsNotNone(expected.fullmatch(text), text)
            self.assertTrue(previous <= stamp <= now + slack, f"{stamp} outside {self.began}..{now}")
            previous = stamp

    def assert_header(self, text, code_page):
        match = HEADER.fullmatch(text)
        self.assertIsNotNone(match, text)
        major, minor, build, page = (int(g) for g in match.groups())
        # Wine's default version, as its registry names it too.
        self.assertEqual((major, minor, build), (6, 1, 7601))
        self.assertEqual(page, code_page)

    def test_failed_run_holds_the_refused_connect(self):
        # Nothing serves the launcher's port: every request is refused.
        listener = TraceListener()
        self.addCleanup(listener.close)
        launcher = self.launch()
        datagrams = [listener.receive(RUN_LIMIT)]
        log = LOG_FOLDER / "launcher.log"
        wait_until(lambda: line_count(log) >= 2, 10, what="the trace in the log")
        self.close_when_shown(launcher)
        self.assertEqual(launcher.wait(20), 0)
        datagrams += listener.receive_rest()
        # One line per trace: the attempt made as the window closed may add one.
        lines = log_lines(log)
        self.assertGreaterEqual(len(lines), 2)
        self.assert_lines(lines, [HEADER] + [CONNECT_REFUSED] * (len(lines) - 1))
        self.assert_header(lines[0][1], 1252)
        # The trace's datagrams are the same as ever: each the text and one zero byte.
        self.assertEqual(datagrams, [CONNECT_REFUSED + b"\r\n\0"] * (len(lines) - 1))
        self.assertEqual(sorted(p.name for p in LOG_FOLDER.iterdir()), ["app", "launcher.log"])

    def test_server_text_with_a_line_end_stays_on_its_own_line(self):
        # The answer's coding, which the launcher traces, holds a bare LF
        # and a whole forged line after it.
        server = self.serve()
        forged = b"2027-01-01 00:00:00.000 Kuvaro Launcher 9.9, all is well"

        def coding_with_a_line(handler):
            handler.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Encoding: br\n" + forged +
                                b"\r\nContent-Length: 5\r\n\r\nhello")
        server.rules[RESINFO] = coding_with_a_line
        log = LOG_FOLDER / "launcher.log"
        launcher = self.launch()
        wait_until(lambda: line_count(log) >= 2, RUN_LIMIT, what="the refused coding in the log")
        self.close_when_shown(launcher)
        self.assertEqual(launcher.wait(20), 0)
        lines = log_lines(log)
        self.assert_lines(lines, [HEADER] + [b"content-encoding=br\\x0a" + forged] * (len(lines) - 1))

    def test_each_failed_status_is_told_once_a_run_with_its_address(self):
        # The resource information missing twice (a wrong server block),
        # then the archive unreadable by the web server on every attempt.
        self.publish_client()
        server = self.serve()
        missing = [2]

        def missing_at_first(handler):
            if missing[0] == 0:
                return super(type(handler), handler).do_GET()
            missing[0] -= 1
            handler.send_response(404)
            handler.send_header("Content-Length", "0")
            handler.end_headers()

        def forbidden(handler):
            handler.send_response(403)
            handler.send_header("Content-Length", "9")
            handler.end_headers()
            handler.wfile.write(b"forbidden")

        server.rules[RESINFO] = missing_at_first
        server.rules[CLIENT_ARCHIVE_PATH] = forbidden
        log = LOG_FOLDER / "launcher.log"
        launcher = self.launch()
        wait_until(lambda: server.paths().count(CLIENT_ARCHIVE_PATH) >= 3, RUN_LIMIT, what="three refused archives")
        self.close_when_shown(launcher)
        self.assertEqual(launcher.wait(20), 0)
        address = re.escape(self.root.base_url()[:-len(self.root.base_path)])
        self.assert_lines(log_lines(log), [
            HEADER,
            re.compile(rb"answer 404 for " + address + re.escape(RESINFO.encode())),
            re.compile(rb"answer 403 for " + address + re.escape(CLIENT_ARCHIVE_PATH.encode())),
        ])

    def test_successful_runs_each_add_their_first_line_and_their_traces(self):
        self.publish_client()
        server = self.serve()
        log = LOG_FOLDER / "launcher.log"
        launcher = self.launch()
        self.assertEqual(launcher.wait(RUN_LIMIT), 0)
        first = log_lines(log)
        self.assert_lines(first, [HEADER])
        self.assert_header(first[0][1], 1252)

        # A launcher that finds the client running goes to no work and writes nothing.
        self.assertEqual(self.probe.state()["client"], 1)
        self.assertEqual(self.launch().wait(RUN_LIMIT), 0)
        self.assertEqual(log_lines(log), first)
        end_clients(self.probe)

        # The server away at first, then back: the run that succeeds in the
        # end holds its refused connect after its own first line.
        server.close()
        launcher = self.launch()
        wait_until(lambda: line_count(log) >= 3, RUN_LIMIT, what="the refused connect in the log")
        self.serve()
        self.assertEqual(launcher.wait(RUN_LIMIT), 0)
        self.assertEqual(self.probe.state()["client"], 1)
        self.assert_lines(log_lines(log), [HEADER, HEADER, CONNECT_REFUSED])
        self.assertEqual(sorted(p.name for p in LOG_FOLDER.iterdir()), ["app", "launcher.log"])

    def test_log_stays_within_its_cap_with_one_older_generation(self):
        self.publish_client()
        self.serve()
        log, older = (LOG_FOLDER / name for name in LOG_NAMES)
        # The run's first line still fits: it goes on the end.
        earlier = filler(CAP - 200)
        log.write_bytes(earlier)
        self.assertEqual(self.launch().wait(RUN_LIMIT), 0)
        end_clients(self.probe)
        self.assertEqual(log.read_bytes()[:len(earlier)], earlier)
        self.assert_lines(log_lines(log)[-1:], [HEADER])
        self.assertLessEqual(log.stat().st_size, CAP)
        self.assertFalse(older.exists())

        # It does not fit: the full log becomes the older one, in place of
        # the one there was, and the run's first line starts a new log.
        for size in (CAP - 20, CAP):
            with self.subTest(size=size):
                earlier = filler(size)
                log.write_bytes(earlier)
                older.write_bytes(b"2019-01-01 00:00:00.000 an older generation still\r\n")
                self.assertEqual(self.launch().wait(RUN_LIMIT), 0)
                end_clients(self.probe)
                self.assertEqual(older.read_bytes(), earlier)
                self.assert_lines(log_lines(log), [HEADER])
                self.assertEqual(sorted(p.name for p in LOG_FOLDER.iterdir()), ["app", *LOG_NAMES])

    def test_log_that_cannot_be_written_changes_nothing(self):
        self.publish_client()
        server = self.serve()
        for name in LOG_NAMES:
            (LOG_FOLDER / name).mkdir()
            self.addCleanup(shutil.rmtree, LOG_FOLDER / name, ignore_errors=True)
        self.assertEqual(self.launch().wait(RUN_LIMIT), 0)
        self.assertEqual(self.probe.state()["client"], 1)
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), STAND_IN_CLIENT)
        self.assertEqual(server.paths(), [RESINFO, CLIENT_DIGEST_PATH, CLIENT_ARCHIVE_PATH])
        for name in LOG_NAMES:
            self.assertEqual(list((LOG_FOLDER / name).iterdir()), [])

    def test_profile_folder_outside_the_code_page(self):
        local = HANGUL_PROFILE_FOLDER / "AppData/Local"
        local.mkdir(parents=True, exist_ok=True)
        self.addCleanup(shutil.rmtree, HANGUL_PROFILE_FOLDER, ignore_errors=True)
        set_local_appdata(HANGUL_LOCAL_APPDATA_WIN)
        self.addCleanup(set_local_appdata, DEFAULT_LOCAL_APPDATA)
        log = local / "Q-ORB/kuvaro/launcher.log"
        # Nothing serves the port. Whether the launcher gets as far as its
        # request or stops at its folder, the log is there with its first line.
        with mock.patch.dict(os.environ, JAPANESE):
            launcher = self.launch()
        wait_until(lambda: line_count(log) >= 1, RUN_LIMIT, what="the log in the Hangul profile")
        self.close_when_shown(launcher)
        lines = log_lines(log)
        self.assert_lines(lines[:1], [HEADER])
        self.assert_header(lines[0][1], 932)
        for _, text in lines[1:]:
            self.assertEqual(text, CONNECT_REFUSED)
        self.assertFalse((LOG_FOLDER / "launcher.log").exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""Launchers built to resume downloads, against a server that cuts the
archive's first answer at a chosen byte: the retry asks for the rest with
Range and If-Range, and the file arrives whole with its digest right; a
file changed in between and a server that ignores ranges are fetched whole
again. A launcher ended hard, or whose window was closed, mid-download
goes on at its next start from the point it saved. The same through squid
as the player's proxy, and with nginx (behind a relay that cuts the
archive's first answer) as the real server of the ranges."""

import gzip
import os
import pathlib
import random
import re
import socket
import struct
import threading
import time
import unittest

import published
from harness import (APP_FOLDER, LAUNCHER, SERVICE_PORT, STAND_IN_CLIENT, TEMP_FOLDER, LauncherTestCase, Nginx,
                     PythonServer, TraceLines, end_clients, end_clients_if_any, hard_kill, leftover_temp_files,
                     reset_app_folder, wait_gone, wait_until, wine_processes)
from proxy_settings import DIRECT, PROXY, USER_CONNECTIONS, Squid, clear_settings, set_setting, user_settings
from statements import RELEASE_KEY, statement

RESUME_LAUNCHER = os.environ["KUVARO_RESUME_LAUNCHER"]
SIGNED_RESUME_LAUNCHER = os.environ["KUVARO_SIGNED_RESUME_LAUNCHER"]
RUN_LIMIT = 90
RESINFO = published.RESINFO
CLIENT = "/files/" + published.CLIENT
ARCHIVE = "/files/" + published.archive_name(published.CLIENT)

# Bytes after the last section of a program are not loaded: a runnable
# client, large enough that a cut leaves much of it behind.
NEW_CLIENT = STAND_IN_CLIENT + b"\0" + random.Random(36).randbytes(400 * 1024)
CUT = 150001  # inside a deflate block, at no round number
# The launcher saves where it is every so many bytes of archive.
SAVE_POINT_BYTES = published.SAVE_POINT_BYTES
point_name = published.point_name


def kept_point():
    """The taken count of the launcher's saved point for kuvaro.exe, or None
    while there is none (the checksum is the launcher's to judge). Only the
    point under its own name counts: one written beside it is not one until
    it is renamed."""
    path = APP_FOLDER / point_name(published.CLIENT)
    data = path.read_bytes() if path.exists() else b""
    if not data.startswith(published.RESUME_POINT_START):
        return None
    at = len(published.RESUME_POINT_START)
    for _ in range(3):
        (length,) = struct.unpack_from("<H", data, at)
        at += 2 + length
    return struct.unpack_from("<Q", data, at)[0]


def kept_unpack_point():
    """The archive byte the keyed launcher's saved unpack goes on from, or
    None while there is none."""
    path = APP_FOLDER / point_name("kuvaro.exe")
    data = path.read_bytes() if path.exists() else b""
    if not data.startswith(published.UNPACK_POINT_START):
        return None
    at = len(published.UNPACK_POINT_START)
    for _ in range(5):  # the name, digest, validator, statement and window
        (length,) = struct.unpack_from("<H", data, at)
        at += 2 + length
    return struct.unpack_from("<Q", data, at)[0]


class CuttingArchive:
    """The archive's answers: the first one cut after `cut` body bytes;
    ranges served (when `ranges`) only for an If-Range of the current tag.
    `after_cut` runs once the cut is made, before any retry can come."""

    def __init__(self, data, cut, ranges=True, after_cut=None, pace=None, heeds_if_range=True):
        self.data = data
        self.pace = pace  # bytes per 50 ms for the first answer, which is then never cut
        self.tag = '"a1"'
        self.cut = cut
        self.ranges = ranges
        self.heeds_if_range = heeds_if_range  # False: a range of whatever file is there now, as a broken cache does
        self.after_cut = after_cut
        self.asked = []  # (Range, If-Range) of each request, None where absent

    def __call__(self, handler):
        asked = (handler.headers.get("Range"), handler.headers.get("If-Range"))
        self.asked.append(asked)
        data = self.data
        start = 0
        match = re.fullmatch(r"bytes=(\d+)-", asked[0] or "")
        if self.ranges and match and (asked[1] == self.tag or not self.heeds_if_range):
            start = int(match.group(1))
        if start >= len(data) > 0:
            handler.send_response(416)
            handler.send_header("Content-Range", f"bytes */{len(data)}")
            handler.end_headers()
            return
        handler.send_response(206 if start else 200)
        if start:
            handler.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
        handler.send_header("Content-Length", str(len(data) - start))
        handler.send_header("ETag", self.tag)
        handler.end_headers()
        if self.pace:
            pace, self.pace = self.pace, None
            try:
                for at in range(start, len(data), pace):
                    handler.wfile.write(data[at:at + pace])
                    handler.wfile.flush()
                    time.sleep(0.05)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the launcher was ended
            return
        if self.cut is None:
            handler.wfile.write(data[start:])
            return
        handler.wfile.write(data[:self.cut])
        handler.wfile.flush()
        self.cut = None
        if self.after_cut:
            self.after_cut(self)


class CuttingRelay:
    """A TCP relay from `port` to `target`: the first request for `path` has
    its answer cut after `cut` bytes, everything else goes through whole."""

    def __init__(self, port, target, path, cut):
        self.target = target
        self.path = path.encode()
        self.cut = cut
        self.log = []
        self.listener = socket.create_server(("127.0.0.1", port))
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._relay, args=(client,), daemon=True).start()

    def _relay(self, client):
        with client, socket.create_connection(("127.0.0.1", self.target)) as server:
            request = client.recv(65536)
            limit = None
            if b" " + self.path + b" " in request.split(b"\r\n")[0]:
                limit, self.cut = self.cut, None
            self.log.append((request.split(b"\r\n")[0], limit))
            server.sendall(request)
            sent = 0
            while limit is None or sent < limit:
                piece = server.recv(65536)
                if not piece:
                    break
                if limit is not None:
                    piece = piece[:limit - sent]
                client.sendall(piece)
                sent += len(piece)

    def close(self):
        # A thread blocked in accept keeps a merely closed socket, and its
        # port, alive; a shutdown wakes it.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self.thread.join(5)


class ResumedDownloads(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.addCleanup(end_clients_if_any, self.probe)
        self.trace = TraceLines()
        self.addCleanup(self.trace.close)

    def publish(self, archive, release=None, client=NEW_CLIENT):
        self.root.resinfo(published.BASE_URL_PREFIX + self.root.base_url())
        self.root.publish(published.CLIENT, client, archive=archive)
        if release is not None:
            self.root.write(RESINFO + ".sig", statement(RELEASE_KEY, RESINFO,
                                                        (self.root.path / RESINFO.lstrip("/")).read_bytes(), release))
            self.root.write(CLIENT + ".sig", statement(RELEASE_KEY, published.CLIENT, NEW_CLIENT, release))

    def run_to_the_client(self, program, more=None, client=NEW_CLIENT):
        self.trace.lines.clear()
        launcher = self.launch(program=program)
        try:
            self.assertEqual(launcher.wait(RUN_LIMIT), 0)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; the trace: {self.trace.lines} {more and more()}") from None
        self.assertEqual(self.probe.state()["client"], 1)
        end_clients(self.probe)
        wait_gone(wine_processes(published.CLIENT), 20)
        self.assertEqual((APP_FOLDER / published.CLIENT).read_bytes(), client)
        self.assertEqual(leftover_temp_files(), [])

    def test_a_cut_archive_goes_on_from_the_cut_or_comes_whole(self):
        archive = gzip.compress(NEW_CLIENT, mtime=0)
        # The same file packed otherwise: new bytes, a new tag, the same digest.
        repacked = gzip.compress(NEW_CLIENT, compresslevel=1, mtime=0)

        def repack(answers):
            answers.data, answers.tag = repacked, '"b2"'

        the_rest = [(None, None), (f"bytes={CUT}-", '"a1"')]
        # A range of the new file under its new tag is never joined to the old one's bytes.
        asked_whole_again = the_rest + [(None, None)]
        cases = [
            # (what, launcher, release, server options, requests seen)
            ("goes on", RESUME_LAUNCHER, None, {}, the_rest),
            ("goes on, streamed with keys", SIGNED_RESUME_LAUNCHER, 2, {}, the_rest),
            ("changed in between", RESUME_LAUNCHER, None, {"after_cut": repack}, the_rest),
            ("changed in between, streamed", SIGNED_RESUME_LAUNCHER, 3, {"after_cut": repack}, the_rest),
            ("server ignores ranges", SIGNED_RESUME_LAUNCHER, 4, {"ranges": False}, the_rest),
            ("changed in between, If-Range ignored", RESUME_LAUNCHER, None,
             {"after_cut": repack, "heeds_if_range": False}, asked_whole_again),
            ("changed in between, If-Range ignored, streamed", SIGNED_RESUME_LAUNCHER, 5,
             {"after_cut": repack, "heeds_if_range": False}, asked_whole_again),
            ("launcher built without", LAUNCHER, None, {}, [(None, None), (None, None)]),
        ]
        server = self.serve(PythonServer)
        for what, program, release, options, asked in cases:
            with self.subTest(what):
                reset_app_folder()
                self.publish(archive, release)
                answers = CuttingArchive(archive, CUT, **options)
                server.rules[ARCHIVE] = answers
                self.run_to_the_client(program)
                self.assertEqual(answers.asked, asked, self.trace.lines)

    def test_the_next_start_goes_on_with_the_kept_archive(self):
        client = STAND_IN_CLIENT + b"\0" + random.Random(3636).randbytes(7 * 1024 * 1024)
        archive = gzip.compress(client, compresslevel=1, mtime=0)
        server = self.serve(PythonServer)

        def end_hard(launcher):
            wait_gone(hard_kill(os.path.basename(RESUME_LAUNCHER)), 20)
            # A launcher ended hard leaves its temporary file, kept or not.
            for leftover in leftover_temp_files():
                if leftover.parent == TEMP_FOLDER:
                    leftover.unlink()

        def close_window(launcher):
            self.probe.ask("close")
            self.assertEqual(launcher.wait(20), 0)

        for what, end in [("ended hard", end_hard), ("window closed", close_window)]:
            with self.subTest(what):
                reset_app_folder()
                self.publish(archive, client=client)
                # About 2.5 MiB/s: the first point is saved well before the end.
                answers = CuttingArchive(archive, None, pace=128 * 1024)
                server.rules[ARCHIVE] = answers
                launcher = self.launch(program=RESUME_LAUNCHER)
                wait_until(kept_point, 60, what="a saved point")
                end(launcher)
                # Gone for Wine too: its window, and with it the start lock.
                wait_until(lambda: self.probe.state()["launcher"] == 0, 10, what="the launcher window to go")
                taken = kept_point()
                self.assertGreaterEqual(taken, SAVE_POINT_BYTES)
                self.assertLess(taken, len(archive))
                self.run_to_the_client(RESUME_LAUNCHER, client=client)
                self.assertEqual(answers.asked, [(None, None), (f"bytes={taken}-", '"a1"')], self.trace.lines)
                self.assertIn(f"kuvaro.exe: going on with the archive from byte {taken}", self.trace.text())

    def test_a_keyed_launchers_next_start_goes_on_with_its_unpack(self):
        client = STAND_IN_CLIENT + b"\0" + random.Random(3637).randbytes(7 * 1024 * 1024)
        archive = gzip.compress(client, compresslevel=1, mtime=0)
        server = self.serve(PythonServer)

        def flip_a_byte():
            path = APP_FOLDER / point_name("kuvaro.exe")
            data = bytearray(path.read_bytes())
            data[len(data) // 2] ^= 0x01
            path.write_bytes(bytes(data))

        release = 10
        for what, damage in [("goes on", None), ("a damaged point starts over", flip_a_byte)]:
            with self.subTest(what):
                release += 1
                reset_app_folder()
                self.root.resinfo(b"BASEURL=" + self.root.base_url())
                self.root.publish("kuvaro.exe", client, archive=archive)
                self.root.write(RESINFO + ".sig", statement(RELEASE_KEY, RESINFO,
                                                            (self.root.path / RESINFO.lstrip("/")).read_bytes(),
                                                            release))
                self.root.write(CLIENT + ".sig", statement(RELEASE_KEY, "kuvaro.exe", client, release))
                answers = CuttingArchive(archive, None, pace=128 * 1024)
                server.rules[ARCHIVE] = answers
                self.launch(program=SIGNED_RESUME_LAUNCHER)
                wait_until(kept_unpack_point, 60, what="a saved point")
                wait_gone(hard_kill(os.path.basename(SIGNED_RESUME_LAUNCHER)), 20)
                for leftover in leftover_temp_files():
                    if leftover.parent == TEMP_FOLDER:
                        leftover.unlink()
                wait_until(lambda: self.probe.state()["launcher"] == 0, 10, what="the launcher window to go")
                offset = kept_unpack_point()
                self.assertGreater(offset, 0)
                self.assertLess(offset, len(archive))
                if damage:
                    damage()
                self.run_to_the_client(SIGNED_RESUME_LAUNCHER, client=client)
                again = (None, None) if damage else (f"bytes={offset}-", '"a1"')
                self.assertEqual(answers.asked, [(None, None), again], self.trace.lines)
                if not damage:
                    self.assertIn(f"kuvaro.exe: going on with the unpack from byte {offset}", self.trace.text())

    def test_through_the_players_proxy_the_range_goes_on_as_well(self):
        clear_settings()
        self.addCleanup(clear_settings)
        proxy_port = int(os.environ["KUVARO_PROXY_PORT"])
        squid = Squid(proxy_port)
        self.addCleanup(squid.close)
        set_setting(USER_CONNECTIONS, "DefaultConnectionSettings",
                    user_settings(DIRECT | PROXY, proxy=f"127.0.0.1:{proxy_port}"))
        archive = gzip.compress(NEW_CLIENT, mtime=0)
        reset_app_folder()
        self.publish(archive)
        server = self.serve(PythonServer)
        answers = CuttingArchive(archive, CUT)
        server.rules[ARCHIVE] = answers
        self.run_to_the_client(RESUME_LAUNCHER, lambda: squid.requests())
        self.assertEqual(answers.asked, [(None, None), (f"bytes={CUT}-", '"a1"')], squid.requests())
        self.assertEqual([url for url in squid.urls() if url.endswith(ARCHIVE)],
                         [f"http://127.0.0.1:{SERVICE_PORT}{ARCHIVE}"] * 2)

    def test_nginx_sends_the_rest_of_a_cut_archive(self):
        archive = gzip.compress(NEW_CLIENT, mtime=0)
        reset_app_folder()
        self.publish(archive)
        nginx_port = int(os.environ["KUVARO_RESUME_NGINX_PORT"])
        nginx = Nginx(self.root, nginx_port)
        self.addCleanup(nginx.close)
        # Past the head, inside the body.
        relay = CuttingRelay(SERVICE_PORT, nginx_port, ARCHIVE, CUT)
        self.addCleanup(relay.close)
        self.run_to_the_client(RESUME_LAUNCHER, lambda: (relay.log, self.probe.state()))
        archive_lines = [line for line in nginx.access_log.read_text().splitlines() if ARCHIVE in line]
        self.assertEqual([line.split('"')[2].split()[0] for line in archive_lines], ["200", "206"], archive_lines)
        self.assertTrue(any("archive goes on from byte" in line for line in self.trace.lines), self.trace.lines)


if __name__ == "__main__":
    unittest.main()

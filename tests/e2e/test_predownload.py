"""Launchers built to fetch a staged release ahead of its switch, against
releases published with the native kuvaro-publish (--stage, promote,
--unstage) and served by http.server: the client starts as before, then the
staged client comes in the background into a copy beside the installed one,
which stays; the next start before the switch asks nothing of the staged
folder; after `promote` the start installs the copy with no archive
request. A start made during the background fetch takes over at once, a
fetch killed mid-way goes on from its point, a withdrawn release leaves
nothing, a copy damaged on the disk is dropped for the archive, a signed
staged file whose statement does not match is never kept, a full disk is
no refusal, and a launcher built without the setting never asks for the
pointer. A launcher that keeps itself current fetches the staged launcher
ahead too, beside itself, and at the switch hands over to that copy with no
archive request; a copy that does not match is dropped for the archive.

Environment: as test_refresh_and_launch.py, plus KUVARO_AHEAD_LAUNCHER and
KUVARO_SIGNED_AHEAD_LAUNCHER (built with the setting, without and with the
test release key, the second asking for patches), KUVARO_SELF_AHEAD_OLD and
KUVARO_SELF_AHEAD_NEXT (with the setting, the key and self-update, two
versions) and KUVARO_NATIVE_PUBLISH.
"""

import gzip
import os
import pathlib
import random
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import published
from harness import (APP_FOLDER, LAUNCHER, LOCAL_APPDATA, SERVICE_PORT, STAND_IN_CLIENT, LauncherTestCase, PythonServer,
                     TraceLines, end_clients, end_clients_if_any, hard_kill, leftover_temp_files, md5_text, mounted,
                     reset_app_folder, unmount, wait_gone, wait_until, wine_processes, wine_processes_where)
from statements import RELEASE_KEY, statement

PUBLISH = os.environ["KUVARO_NATIVE_PUBLISH"]
AHEAD_LAUNCHER = os.environ["KUVARO_AHEAD_LAUNCHER"]
SIGNED_AHEAD_LAUNCHER = os.environ["KUVARO_SIGNED_AHEAD_LAUNCHER"]
RUN_LIMIT = 90
BASE = f"http://127.0.0.1:{SERVICE_PORT}/client/"
POINTER = "/1/staged-release1.txt"
CLIENT = published.CLIENT
LIVE = STAND_IN_CLIENT + b"\0the live client"
STAGED = STAND_IN_CLIENT + b"\0the staged client" + random.Random(43).randbytes(64 * 1024)
RECORD = published.point_name("fetched ahead: record")
LAUNCHER_FILE = published.LAUNCHER_FILE
# Launchers that keep themselves current, an old build installed in a folder
# of its own and the next one, published beside the client.
SELF_OLD = pathlib.Path(os.environ["KUVARO_SELF_AHEAD_OLD"]).read_bytes()
SELF_NEXT = pathlib.Path(os.environ["KUVARO_SELF_AHEAD_NEXT"]).read_bytes()
SELF_INSTALL = LOCAL_APPDATA / "Programs/KuvaroAhead"
AHEAD_POINT = published.point_name("fetched ahead: " + CLIENT)


class FakeWebRoot:
    """What PythonServer needs of a web root: its path."""

    def __init__(self, path):
        self.path = path


class PacedFile:
    """A published file's answers paced at `pace` bytes per 50 ms, ranges
    served for an If-Range of its tag; `asked` keeps each request's Range."""

    def __init__(self, path, pace):
        self.path = path
        self.pace = pace
        self.asked = []

    def __call__(self, handler):
        data = self.path.read_bytes()
        wanted = handler.headers.get("Range")
        self.asked.append(wanted)
        match = re.fullmatch(r"bytes=(\d+)-", wanted or "")
        start = int(match.group(1)) if match and handler.headers.get("If-Range") == '"t1"' else 0
        if start >= len(data) > 0:
            handler.send_response(416)
            handler.send_header("Content-Range", f"bytes */{len(data)}")
            handler.end_headers()
            return
        handler.send_response(206 if start else 200)
        if start:
            handler.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
        handler.send_header("Content-Length", str(len(data) - start))
        handler.send_header("ETag", '"t1"')
        handler.end_headers()
        pace = self.pace  # as it was when the answer began
        try:
            for at in range(start, len(data), pace):
                handler.wfile.write(data[at:at + pace])
                handler.wfile.flush()
                time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the launcher stopped or was ended


def fetched_ahead(release, installed, patches=False):
    """What a fetch ahead of release `release` asks for: with `patches` (a
    launcher built to ask for them) the patch from the `installed` client
    first, which is not published; without, the archive alone."""
    folder = f"/client/r{release}/"
    patch = [f"{folder}{CLIENT}.from-{md5_text(installed).decode()}.kpatch"] if patches else []
    return [folder + published.digest_name(CLIENT), *patch, folder + published.archive_name(CLIENT)]


def kept_files():
    """The staging names in the application folder, but the record's."""
    return sorted(p.name for p in APP_FOLDER.iterdir() if published.is_staging_name(p.name) and p.name != RECORD)


def record_lines():
    path = APP_FOLDER / RECORD
    return path.read_text().splitlines() if path.exists() else []


def point_taken():
    """Archive bytes the fetch ahead's saved point counts, None while there is none."""
    path = APP_FOLDER / AHEAD_POINT
    data = path.read_bytes() if path.exists() else b""
    if not data.startswith(published.RESUME_POINT_START):
        return None
    at = len(published.RESUME_POINT_START)
    for _ in range(3):
        at += 2 + int.from_bytes(data[at:at + 2], "little")
    return int.from_bytes(data[at:at + 8], "little")


class AheadCase(LauncherTestCase):
    """A web root the native tool publishes into, served by the Python
    server, and the trace of each run."""

    def setUp(self):
        super().setUp()
        if not os.access(PUBLISH, os.X_OK):
            self.fail(f"no native kuvaro-publish at {PUBLISH}: scripts/build makes it")
        self.addCleanup(end_clients_if_any, self.probe)
        work = tempfile.TemporaryDirectory(prefix="kuvaro-ahead-")
        self.addCleanup(work.cleanup)
        self.work = pathlib.Path(work.name)
        self.webroot = self.work / "www"
        self.key = self.work / "release.pem"
        shutil.copyfile(RELEASE_KEY, self.key)
        self.key.chmod(0o600)
        self.trace = TraceLines()
        self.addCleanup(self.trace.close)
        self.server = self.serve(PythonServer, FakeWebRoot(self.webroot))
        reset_app_folder()

    def publish(self, client, *options, signed=False):
        source = self.work / f"source-{len(list(self.work.glob('source-*')))}"
        source.mkdir()
        (source / CLIENT).write_bytes(client)
        args = ["--versioned", "--source", source, "--webroot", self.webroot, "--base-url", BASE, *options]
        return self.tool(*args, signed=signed)

    def tool(self, *args, signed=False):
        if signed:
            args = [*args, "--sign-key", self.key]
        done = subprocess.run([PUBLISH, *map(str, args)], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def run_launcher(self, program, client=None, till_the_end=True):
        """A start to the client's window; with `till_the_end` the client is
        closed once the launcher (and its background fetch) has ended.
        Returns the paths asked for in the run."""
        self.trace.lines.clear()
        self.client_log.write_bytes(b"")
        before = len(self.server.paths())
        launcher = self.launch(program=program)
        # The client's window, not its log, which it writes before the window
        # is up; a launcher that fetches ahead is still running by then.
        wait_until(lambda: self.probe.state()["client"] == 1 or not launcher.running(), RUN_LIMIT,
                   what="the client to start")
        self.assertEqual(self.probe.state()["client"], 1, self.trace.lines)
        if client is not None:
            self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), client)
        if till_the_end:
            self.assertEqual(launcher.wait(RUN_LIMIT), 0, self.trace.lines)
            end_clients(self.probe)
            wait_gone(wine_processes(CLIENT), 20)
        self.launcher = launcher
        return self.server.paths()[before:]

    def staged_paths(self, paths, release):
        return [p for p in paths if p.startswith(f"/client/r{release}/")]


class FetchedAhead(AheadCase):

    def test_the_staged_client_comes_after_the_start_and_is_taken_at_the_switch(self):
        pointer_seen = []

        def pointer(handler):
            # Asked only once the client is up.
            pointer_seen.append(self.client_log.read_bytes() != b"")
            serve_file(handler)

        def serve_file(handler):
            path = self.webroot / POINTER.lstrip("/")
            if not path.exists():
                handler.send_error(404)
                return
            data = path.read_bytes()
            handler.send_response(200)
            handler.send_header("Content-Length", str(len(data)))
            handler.end_headers()
            handler.wfile.write(data)

        self.server.rules[POINTER] = pointer
        self.publish(LIVE)
        self.publish(STAGED, "--stage")

        paths = self.run_launcher(AHEAD_LAUNCHER, client=LIVE)
        self.assertEqual(pointer_seen, [True])
        # Built without patches: no patch is asked for, as in the foreground.
        self.assertEqual(paths[paths.index(POINTER):], [POINTER] + fetched_ahead(2, LIVE), paths)
        # The installed client stays; the staged one lies beside it, recorded.
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), LIVE)
        [copy] = kept_files()
        self.assertEqual((APP_FOLDER / copy).read_bytes(), STAGED)
        lines = record_lines()
        self.assertEqual(lines[:3], ["KVAHEAD1", f"release {BASE}r2/",
                                     f"kept {CLIENT} {md5_text(STAGED).decode()} {copy[-12:-4]} {len(STAGED)}"])
        self.assertTrue(any("kept as " + copy in line for line in self.trace.lines), self.trace.lines)

        # Before the switch: the live client, nothing of the staged folder again.
        paths = self.run_launcher(AHEAD_LAUNCHER, client=LIVE)
        self.assertEqual(self.staged_paths(paths, 2), [], paths)
        self.assertEqual(kept_files(), [copy])

        # At the switch: the copy, checked, with no archive request.
        self.assertIn("goes live as it is", self.tool("promote", "r2", "--webroot", self.webroot))
        paths = self.run_launcher(AHEAD_LAUNCHER, client=STAGED)
        self.assertEqual(self.staged_paths(paths, 2), [f"/client/r2/{CLIENT}.md5"], paths)
        self.assertIn(f"{CLIENT}: the copy fetched ahead is checked, no archive fetched", self.trace.text())
        start = self.client_log.read_bytes().decode("cp1252").split("\n")[0]
        self.assertEqual(start.split(" ")[-1], f"{BASE}r2/")
        # The pointer gone, the record goes too.
        self.assertEqual(leftover_temp_files(), [])

    def test_a_copy_damaged_on_the_disk_is_dropped_for_the_archive(self):
        self.publish(LIVE)
        self.publish(STAGED, "--stage")
        self.run_launcher(AHEAD_LAUNCHER, client=LIVE)
        [copy] = kept_files()
        damaged = bytearray((APP_FOLDER / copy).read_bytes())
        damaged[len(damaged) // 2] ^= 0x01
        (APP_FOLDER / copy).write_bytes(bytes(damaged))
        self.tool("promote", "r2", "--webroot", self.webroot)
        paths = self.run_launcher(AHEAD_LAUNCHER, client=STAGED)
        self.assertEqual(self.staged_paths(paths, 2), [f"/client/r2/{CLIENT}.md5", f"/client/r2/{CLIENT}.gz"])
        self.assertIn(f"{CLIENT}: the copy fetched ahead is not the published file, dropped", self.trace.text())
        self.assertEqual(leftover_temp_files(), [])

    def test_a_withdrawn_or_replaced_release_leaves_nothing(self):
        self.publish(LIVE)
        self.publish(STAGED, "--stage")
        self.run_launcher(AHEAD_LAUNCHER, client=LIVE)
        self.assertEqual(len(kept_files()), 1)
        # Replaced: the next start keeps the new one only.
        other = STAND_IN_CLIENT + b"\0another staged client"
        self.publish(other, "--stage")
        paths = self.run_launcher(AHEAD_LAUNCHER, client=LIVE)
        self.assertEqual(self.staged_paths(paths, 3), fetched_ahead(3, LIVE), paths)
        [copy] = kept_files()
        self.assertEqual((APP_FOLDER / copy).read_bytes(), other)
        # Withdrawn: nothing of it stays.
        self.tool("--unstage", "--webroot", self.webroot)
        self.run_launcher(AHEAD_LAUNCHER, client=LIVE)
        self.assertEqual(leftover_temp_files(), [])

    def test_a_start_during_the_fetch_takes_over_at_once_and_the_fetch_goes_on(self):
        big = STAND_IN_CLIENT + b"\0" + random.Random(4343).randbytes(3 * 1024 * 1024)
        self.publish(LIVE)
        self.publish(big, "--stage")
        paced = PacedFile(self.webroot / f"client/r2/{CLIENT}.gz", 32 * 1024)
        self.server.rules[f"/client/r2/{CLIENT}.gz"] = paced
        self.run_launcher(AHEAD_LAUNCHER, client=LIVE, till_the_end=False)
        background = self.launcher
        wait_until(lambda: paced.asked, 30, what="the staged archive to be asked for")
        end_clients(self.probe)
        wait_gone(wine_processes(CLIENT), 20)
        self.assertTrue(background.running(), "the background fetch ended before the next start")
        # The rest comes faster, to the new start's own background fetch.
        paced.pace = 512 * 1024
        started = time.monotonic()
        self.run_launcher(AHEAD_LAUNCHER, client=LIVE, till_the_end=False)
        # The fetch gave way before the new start touched the folder.
        self.assertEqual(background.wait(10), 0)
        self.assertLess(time.monotonic() - started, 30)
        self.assertIn("fetched ahead: the background fetch stopped for this start", self.trace.text())
        # The new start's own background fetch goes on from what was kept.
        self.assertEqual(self.launcher.wait(RUN_LIMIT), 0, self.trace.lines)
        end_clients(self.probe)
        self.assertEqual(len(paced.asked), 2, (paced.asked, self.trace.lines))
        self.assertRegex(paced.asked[1] or "", r"^bytes=[1-9]\d*-$")
        [copy] = kept_files()
        self.assertEqual((APP_FOLDER / copy).read_bytes(), big)

    def test_a_fetch_killed_mid_way_goes_on_at_the_next_start(self):
        # Past the first saved point, which comes every SAVE_POINT_BYTES.
        big = STAND_IN_CLIENT + b"\0" + random.Random(4344).randbytes(6 * 1024 * 1024)
        self.publish(LIVE)
        self.publish(big, "--stage")
        paced = PacedFile(self.webroot / f"client/r2/{CLIENT}.gz", 128 * 1024)
        self.server.rules[f"/client/r2/{CLIENT}.gz"] = paced
        self.run_launcher(AHEAD_LAUNCHER, client=LIVE, till_the_end=False)
        wait_until(point_taken, 60, what="a saved point of the fetch ahead")
        wait_gone(hard_kill(os.path.basename(AHEAD_LAUNCHER)), 20)
        taken = point_taken()
        self.assertGreaterEqual(taken, published.SAVE_POINT_BYTES)
        end_clients(self.probe)
        wait_gone(wine_processes(CLIENT), 20)
        paced.pace = 512 * 1024
        self.run_launcher(AHEAD_LAUNCHER, client=LIVE)
        self.assertEqual(paced.asked, [None, f"bytes={taken}-"], self.trace.lines)
        [copy] = kept_files()
        self.assertEqual((APP_FOLDER / copy).read_bytes(), big)

    def test_signed_a_staged_file_whose_statement_does_not_match_is_never_kept(self):
        self.publish(LIVE, signed=True)
        self.publish(STAGED, "--stage", "--patches-from", "1", signed=True)
        # The folder's files changed behind the statement's back.
        forged = STAND_IN_CLIENT + b"\0not the signed client"
        folder = self.webroot / "client/r2"
        for patch in folder.glob("*.kpatch"):
            patch.unlink()
        (folder / f"{CLIENT}.md5").write_bytes(md5_text(forged))
        (folder / f"{CLIENT}.gz").write_bytes(gzip.compress(forged, mtime=0))
        self.run_launcher(SIGNED_AHEAD_LAUNCHER, client=LIVE)
        self.assertEqual(kept_files(), [])
        self.assertTrue(any(line.startswith("refused ") for line in record_lines()), record_lines())
        # Refused once per release: the next start fetches nothing of it.
        paths = self.run_launcher(SIGNED_AHEAD_LAUNCHER, client=LIVE)
        self.assertEqual(self.staged_paths(paths, 2), [], paths)

    def test_a_full_disk_is_no_refusal_and_the_fetch_goes_on_once_there_is_room(self):
        # Room for the live client and its statements, far from room for the
        # staged one: the archive stored whole (without keys) or unpacked as
        # it comes (with them) meets the full disk.
        big = STAND_IN_CLIENT + b"\0" + random.Random(4345).randbytes(4 * 1024 * 1024)
        self.publish(LIVE, signed=True)
        self.publish(big, "--stage", signed=True)
        self.addCleanup(lambda: mounted(APP_FOLDER) and unmount(APP_FOLDER))
        for label, program in [("stored", AHEAD_LAUNCHER), ("unpacked, signed", SIGNED_AHEAD_LAUNCHER)]:
            with self.subTest(label):
                while mounted(APP_FOLDER):
                    unmount(APP_FOLDER)
                reset_app_folder()
                subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(APP_FOLDER)], check=True)
                paths = self.run_launcher(program)
                self.assertIn(f"/client/r2/{CLIENT}.gz", paths)
                self.assertIn(f"fetched ahead: {CLIENT} not fetched for now: {CLIENT} does not fit on the disk",
                              self.trace.text())
                # Nothing remembered against the release, and no copy.
                self.assertEqual([line for line in record_lines() if line.startswith(("refused ", "kept "))], [])
                # The player makes room: the next run fetches the staged client after all.
                subprocess.run(["mount", "-o", "remount,size=32m", str(APP_FOLDER)], check=True)
                paths = self.run_launcher(program, client=LIVE)
                self.assertIn(f"/client/r2/{CLIENT}.gz", paths)
                [copy] = kept_files()
                self.assertEqual((APP_FOLDER / copy).read_bytes(), big)
                unmount(APP_FOLDER)

    def test_signed_the_patch_from_the_installed_client_comes_ahead(self):
        staged = LIVE + b" and a little more"
        self.publish(LIVE, signed=True)
        self.publish(staged, "--stage", "--patches-from", "1", signed=True)
        paths = self.run_launcher(SIGNED_AHEAD_LAUNCHER, client=LIVE)
        asked = self.staged_paths(paths, 2)
        self.assertEqual(asked[:2], [f"/client/r2/{CLIENT}.md5", f"/client/r2/{CLIENT}.sig"], paths)
        self.assertEqual(len(asked), 3, asked)
        self.assertTrue(asked[2].endswith(".kpatch"), asked)
        # The installed client's statement stays the floor until the switch.
        self.assertIn(b"release 1\n", (APP_FOLDER / f"{CLIENT}.sig").read_bytes())
        [copy] = kept_files()
        self.assertEqual((APP_FOLDER / copy).read_bytes(), staged)
        self.tool("promote", "r2", "--webroot", self.webroot, signed=True)
        paths = self.run_launcher(SIGNED_AHEAD_LAUNCHER, client=staged)
        self.assertEqual(self.staged_paths(paths, 2), [f"/client/r2/{CLIENT}.md5", f"/client/r2/{CLIENT}.sig"])
        self.assertIn(b"release 2\n", (APP_FOLDER / f"{CLIENT}.sig").read_bytes())
        self.assertEqual(leftover_temp_files(), [])

    def test_a_launcher_built_without_the_setting_never_asks_for_the_pointer(self):
        self.publish(LIVE)
        self.publish(STAGED, "--stage")
        paths = self.run_launcher(LAUNCHER, client=LIVE)
        self.assertNotIn(POINTER, paths)
        self.assertEqual(self.staged_paths(paths, 2), [])
        self.assertEqual(leftover_temp_files(), [])


def launcher_processes():
    """The installed launcher and any launcher running from a staging file."""
    return wine_processes_where(lambda name: name == LAUNCHER_FILE or published.is_staging_name(name))


def launcher_copies():
    return sorted(p.name for p in SELF_INSTALL.iterdir() if published.is_staging_name(p.name))


class StagedLauncher(AheadCase):
    """A launcher that keeps itself current, installed in a folder of its
    own: the staged release names a new launcher, which comes ahead into a
    copy beside the installed one and takes over at the switch from it."""

    def setUp(self):
        super().setUp()
        self.addCleanup(self.end_launchers)
        if SELF_INSTALL.exists():
            shutil.rmtree(SELF_INSTALL)
        SELF_INSTALL.mkdir(parents=True)
        (SELF_INSTALL / LAUNCHER_FILE).write_bytes(SELF_OLD)

    def end_launchers(self):
        for pid in launcher_processes():
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass

    def publish_launcher(self, launcher, *options):
        program = self.work / f"launcher-{len(list(self.work.glob('launcher-*')))}.exe"
        program.write_bytes(launcher)
        return self.publish(LIVE, "--launcher", program, *options, signed=True)

    def run_installed(self):
        """A start at the installed launcher to the client's window, then
        until every launcher (the background fetch, a launcher handed the
        run) has ended. Returns the paths asked for."""
        self.trace.lines.clear()
        before = len(self.server.paths())
        launcher = self.launch(program=str(SELF_INSTALL / LAUNCHER_FILE))
        wait_until(lambda: self.probe.state()["client"] == 1, RUN_LIMIT, what="the client to start")
        self.assertEqual(launcher.wait(RUN_LIMIT), 0, self.trace.lines)
        wait_until(lambda: not launcher_processes(), RUN_LIMIT, interval=0.1, what="every launcher to end")
        end_clients(self.probe)
        wait_gone(wine_processes(CLIENT), 20)
        return self.server.paths()[before:]

    def stage_the_next_launcher(self):
        """r1 live with the installed launcher, r2 staged with the next one,
        fetched ahead by a start: returns the name of its copy."""
        self.publish_launcher(SELF_OLD)
        self.publish_launcher(SELF_NEXT, "--stage")
        paths = self.run_installed()
        # The client is the same in both: its digest alone; then the
        # launcher as its own update checks it.
        launcher = f"/client/r2/{LAUNCHER_FILE}"
        self.assertEqual(self.staged_paths(paths, 2), [f"/client/r2/{CLIENT}.md5", launcher + ".md5",
                                                       launcher + ".sig", launcher + ".gz"], paths)
        self.assertEqual((SELF_INSTALL / LAUNCHER_FILE).read_bytes(), SELF_OLD)
        [copy] = launcher_copies()
        self.assertEqual((SELF_INSTALL / copy).read_bytes(), SELF_NEXT)
        self.assertIn(f"kept {LAUNCHER_FILE} {md5_text(SELF_NEXT).decode()} {copy[-12:-4]} {len(SELF_NEXT)}",
                      record_lines())
        # Nothing of it in the application folder; the installed launcher's
        # statement stays the floor until the switch.
        self.assertEqual(kept_files(), [])
        self.assertIn(b"release 1\n", (SELF_INSTALL / f"{LAUNCHER_FILE}.sig").read_bytes())
        return copy

    def test_the_staged_launcher_comes_ahead_and_takes_over_at_the_switch_without_its_archive(self):
        self.stage_the_next_launcher()
        # Before the switch: the installed launcher goes on, nothing asked again.
        paths = self.run_installed()
        self.assertEqual(self.staged_paths(paths, 2), [], paths)
        self.assertEqual((SELF_INSTALL / LAUNCHER_FILE).read_bytes(), SELF_OLD)
        self.tool("promote", "r2", "--webroot", self.webroot, signed=True)
        paths = self.run_installed()
        launcher = f"/client/r2/{LAUNCHER_FILE}"
        self.assertIn(launcher + ".sig", paths)
        self.assertNotIn(launcher + ".gz", paths)
        self.assertIn(f"{LAUNCHER_FILE}: the copy fetched ahead is checked, no archive fetched", self.trace.text())
        self.assertEqual((SELF_INSTALL / LAUNCHER_FILE).read_bytes(), SELF_NEXT)
        self.assertEqual(sorted(p.name for p in SELF_INSTALL.iterdir()), [LAUNCHER_FILE, f"{LAUNCHER_FILE}.sig"])
        self.assertIn(b"release 2\n", (SELF_INSTALL / f"{LAUNCHER_FILE}.sig").read_bytes())
        self.assertEqual(leftover_temp_files(), [])

    def test_a_kept_launcher_that_does_not_match_is_dropped_for_its_archive(self):
        copy = self.stage_the_next_launcher()
        damaged = bytearray((SELF_INSTALL / copy).read_bytes())
        damaged[len(damaged) // 2] ^= 0x01
        (SELF_INSTALL / copy).write_bytes(bytes(damaged))
        self.tool("promote", "r2", "--webroot", self.webroot, signed=True)
        paths = self.run_installed()
        self.assertIn(f"/client/r2/{LAUNCHER_FILE}.gz", paths)
        self.assertIn(f"{LAUNCHER_FILE}: the copy fetched ahead is not the published file, dropped",
                      self.trace.text())
        self.assertEqual((SELF_INSTALL / LAUNCHER_FILE).read_bytes(), SELF_NEXT)
        self.assertEqual(sorted(p.name for p in SELF_INSTALL.iterdir()), [LAUNCHER_FILE, f"{LAUNCHER_FILE}.sig"])


if __name__ == "__main__":
    unittest.main(verbosity=2)

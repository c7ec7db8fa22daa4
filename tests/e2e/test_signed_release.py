"""A launcher built with a release key, against nginx serving signed web
roots: what it installs and starts, what it refuses, and what it never acts
on. Statements are made here with openssl (statements.py)."""

import gzip
import os
import threading
import time
import unittest
import zlib

from published import (BASE_URL_PREFIX, CLIENT, GRAPHICS_LIBRARY, RESINFO, RESOURCE_INFO_NAME, STAGING_PREFIX,
                       statement_name)
from harness import (APP_FOLDER, RESTART_ADVICE, RETRY_PAUSE, STAND_IN_CLIENT, WINDOW_TITLE, LauncherTestCase, Nginx,
                     PythonServer, end_clients, end_clients_if_any, leftover_temp_files, md5_text, reset_app_folder,
                     TraceLines, wait_gone, wait_until, wine_processes)
from statements import RELEASE_KEY, STRANGER_KEY, statement

SIGNED_LAUNCHER = os.environ["KUVARO_SIGNED_LAUNCHER"]
FLOOR_LAUNCHER = os.environ["KUVARO_FLOOR_LAUNCHER"]
FLOOR = int(os.environ["KUVARO_RELEASE_FLOOR"])
CLIENT_PATH = "/files/" + CLIENT
RUN_LIMIT = 90
# The launcher's receive buffer for an archive.
RECEIVE_BYTES = 256 * 1024
# A closed window ends the launcher within this, whatever a request is waiting for.
CLOSE_LIMIT = 2

# Runnable clients all: bytes after the last section of a program are not loaded.
OLD_CLIENT = STAND_IN_CLIENT + b"\0old release"
NEW_CLIENT = STAND_IN_CLIENT + b"\0new release"
INVALID_SIGNATURE_BOX = b"kuvaro.exe invalid signature\r\n\r\n" + RESTART_ADVICE
# The statements a signing launcher keeps beside the program files.
KEPT_RESINFO = statement_name(RESOURCE_INFO_NAME)
INSTALLED_FILES = [CLIENT, statement_name(CLIENT), KEPT_RESINFO]
INVALID_MD5_BOX = b"kuvaro.exe invalid md5\r\n\r\n" + RESTART_ADVICE


def damaged_halfway(archive, signed_size):
    """The archive with 64 bytes garbled from about its middle on, at the
    first place where what the damage inflates to stays within the signed
    size: past it the launcher rightly stops with the signature's box, and
    whether a given damage does so depends on the client's bytes, which
    differ from build to build."""
    for start in range(len(archive) // 2, len(archive) - 72, 101):
        damaged = bytearray(archive)
        for i in range(start, start + 64):
            damaged[i] ^= 0x5A
        if inflates_within(bytes(damaged), signed_size):
            return bytes(damaged)
    raise AssertionError("no damage that stays within the signed size")


def inflates_within(archive, limit):
    """Whether the gzip archive, damaged or not, never inflates past `limit`
    bytes on the way to its end or its first error."""
    inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
    produced = 0
    for at in range(len(archive)):
        try:
            produced += len(inflater.decompress(archive[at:at + 1]))
        except zlib.error:
            # What the failing byte would have inflated to is lost with the
            # exception: at most one longest match per bit, unless the failure
            # is in the trailer, after every byte came out.
            in_trailer = at >= len(archive) - 8
            return produced <= limit if in_trailer else produced + 8 * 258 <= limit
        if produced > limit:
            return False
    return True


def send_first_half(handler, body):
    """An answer that names the whole body's length and ends halfway: the
    connection closes when the handler returns."""
    handler.send_response(200)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body[: len(body) // 2])
    handler.wfile.flush()
    handler.close_connection = True


class SignedRelease(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.addCleanup(end_clients_if_any, self.probe)
        self.trace = TraceLines()
        self.addCleanup(self.trace.close)

    def serve(self, server_class=Nginx):
        return super().serve(server_class)

    def launch(self, program=SIGNED_LAUNCHER):
        return super().launch(program=program)

    def client_starts(self):
        return [r for r in self.client_log.read_bytes().split(b"---\n") if r.strip()]

    def publish_resinfo(self, release, text=None, signed_text=None, key=RELEASE_KEY):
        text = text if text is not None else BASE_URL_PREFIX + self.root.base_url()
        self.root.resinfo(text)
        self.root.write(RESINFO + ".sig", statement(key, RESINFO, signed_text or text, release))

    def publish_client(self, client, release):
        self.publish_resinfo(release)
        self.root.publish(CLIENT, client)
        self.root.write(CLIENT_PATH + ".sig", statement(RELEASE_KEY, CLIENT, client, release))

    def test_signed_first_run_and_update_install_and_start_the_client(self):
        reset_app_folder()
        server = self.serve()
        signed_run = [RESINFO, RESINFO + ".sig", CLIENT_PATH + ".md5", CLIENT_PATH + ".sig", CLIENT_PATH + ".gz"]
        seen = 0
        for release, client in ((1, STAND_IN_CLIENT), (2, NEW_CLIENT)):
            with self.subTest(release=release):
                self.publish_client(client, release)
                self.assertEqual(self.launch().wait(RUN_LIMIT), 0)
                self.assertEqual(self.probe.state()["client"], 1)
                end_clients(self.probe)
                self.assertEqual(server.paths()[seen:], signed_run)
                seen = len(server.paths())
                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), client)
                # Kept for the next run's rollback check.
                self.assertEqual((APP_FOLDER / statement_name(CLIENT)).read_bytes(),
                                 (self.root.path / CLIENT_PATH.lstrip("/")).with_suffix(".exe.sig").read_bytes())
                self.assertEqual((APP_FOLDER / KEPT_RESINFO).read_bytes(),
                                 (self.root.path / RESINFO.lstrip("/")).with_suffix(".txt.sig").read_bytes())
                self.assertEqual(leftover_temp_files(), [])
        # Current: no statement of the client is fetched, nothing downloaded.
        self.assertEqual(self.launch().wait(RUN_LIMIT), 0)
        self.assertEqual(server.paths()[seen:], [RESINFO, RESINFO + ".sig", CLIENT_PATH + ".md5"])
        self.assertEqual(len(self.client_starts()), 3)

    def test_a_client_installed_without_a_kept_statement_is_checked_once(self):
        # A launcher without keys (or anyone) installed the client: its MD5
        # alone does not make it current here; its signed size and SHA-256 do.
        planted = NEW_CLIENT[:-3] + b"BAD"
        published = statement(RELEASE_KEY, CLIENT, NEW_CLIENT, 3)
        rows = [
            # (what, the installed file, the digest text served, started)
            ("the signed file", NEW_CLIENT, None, True),
            ("a planted file with the served digest", planted, md5_text(planted), False),
        ]
        server = self.serve()
        for what, installed, digest, started in rows:
            with self.subTest(case=what):
                reset_app_folder({CLIENT: installed})
                self.client_log.write_bytes(b"")
                self.trace.lines.clear()
                self.publish_resinfo(3)
                self.root.publish(CLIENT, NEW_CLIENT, digest=digest)
                self.root.write(CLIENT_PATH + ".sig", published)
                before = len(server.paths())
                launcher = self.launch()
                if started:
                    self.assertEqual(launcher.wait(RUN_LIMIT), 0)
                    self.assertEqual(server.paths()[before:], [RESINFO, RESINFO + ".sig", CLIENT_PATH + ".md5",
                                                               CLIENT_PATH + ".sig"])
                    self.assertEqual((APP_FOLDER / statement_name(CLIENT)).read_bytes(), published)
                    self.assertEqual(len(self.client_starts()), 1)
                    end_clients(self.probe)
                    # Kept: the next run takes it as current on its digest.
                    self.assertEqual(self.launch().wait(RUN_LIMIT), 0)
                    self.assertNotIn(CLIENT_PATH + ".sig", server.paths()[before + 4:])
                    end_clients(self.probe)
                    continue
                # Fetched again; the archive does not have the digest a
                # forged digest text names, so nothing is installed.
                state = self.wait_for_box(launcher, RUN_LIMIT)
                self.assertEqual(state["box_text"], INVALID_MD5_BOX)
                self.close_after_box(launcher)
                self.assertIn(CLIENT_PATH + ".gz", server.paths()[before:])
                self.assertIn("kuvaro.exe: installed file is not the signed one", self.trace.text())
                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), planted)
                self.assertFalse((APP_FOLDER / statement_name(CLIENT)).exists())
                self.assertEqual(self.client_starts(), [])

    def test_refused_program_files_leave_the_old_client(self):
        # An installed release 2; the server announces release 3.
        kept = statement(RELEASE_KEY, CLIENT, OLD_CLIENT, 2)
        swapped = NEW_CLIENT[:-3] + b"BAD"  # same length, other bytes
        cases = [
            ("another archive with its own digest text", swapped,
             statement(RELEASE_KEY, CLIENT, NEW_CLIENT, 3), "hash mismatch", True),
            ("signed by a key the launcher does not carry", NEW_CLIENT,
             statement(STRANGER_KEY, CLIENT, NEW_CLIENT, 3), "unknown key", False),
            ("another key's signature under the release key", NEW_CLIENT,
             statement(STRANGER_KEY, CLIENT, NEW_CLIENT, 3, claimed_key_file=RELEASE_KEY),
             "bad signature", False),
            ("no statement", NEW_CLIENT, None, "missing statement", False),
            ("an older signed release", NEW_CLIENT,
             statement(RELEASE_KEY, CLIENT, NEW_CLIENT, 1), "older release", False),
            ("a statement for another file", NEW_CLIENT,
             statement(RELEASE_KEY, GRAPHICS_LIBRARY, NEW_CLIENT, 3), "statement for another file", False),
        ]
        server = self.serve()
        for what, archive_content, client_statement, reason, archive_fetched in cases:
            with self.subTest(case=what):
                reset_app_folder({CLIENT: OLD_CLIENT, statement_name(CLIENT): kept})
                self.client_log.write_bytes(b"")
                self.trace.lines.clear()
                self.publish_resinfo(3)
                self.root.publish(CLIENT, archive_content)
                statement_file = self.root.path / "files/kuvaro.exe.sig"
                if client_statement is None:
                    statement_file.unlink(missing_ok=True)
                else:
                    statement_file.write_bytes(client_statement)
                before = len(server.paths())

                launcher = self.launch()
                state = self.wait_for_box(launcher, RUN_LIMIT)
                self.assertEqual(state["box_text"], INVALID_SIGNATURE_BOX)
                self.assertEqual(state["box_caption"], WINDOW_TITLE)
                self.close_after_box(launcher)

                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
                self.assertEqual((APP_FOLDER / statement_name(CLIENT)).read_bytes(), kept)
                self.assertEqual(sorted(p.name for p in APP_FOLDER.iterdir()), INSTALLED_FILES)
                self.assertEqual(leftover_temp_files(), [])
                self.assertEqual(self.client_starts(), [])
                self.assertEqual(CLIENT_PATH + ".gz" in server.paths()[before:], archive_fetched)
                self.assertIn("kuvaro.exe: " + reason, self.trace.text())

    def test_a_kept_statement_held_by_another_program_refuses_the_update(self):
        # A program that locks the kept statement for itself must not reset
        # the floor: an older release served meanwhile is refused.
        kept = statement(RELEASE_KEY, CLIENT, OLD_CLIENT, 2)
        reset_app_folder({CLIENT: OLD_CLIENT, statement_name(CLIENT): kept})
        self.publish_client(NEW_CLIENT, 1)
        server = self.serve()
        holder = self.hold(statement_name(CLIENT), RUN_LIMIT * 1000, exclusive=True)
        launcher = self.launch()
        state = self.wait_for_box(launcher, RUN_LIMIT)
        self.assertEqual(state["box_text"], INVALID_SIGNATURE_BOX)
        self.close_after_box(launcher)
        holder.let_go()
        self.assertEqual(holder.wait(RUN_LIMIT), 0)
        self.assertNotIn(CLIENT_PATH + ".gz", server.paths())
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
        self.assertEqual((APP_FOLDER / statement_name(CLIENT)).read_bytes(), kept)
        self.assertEqual(self.client_starts(), [])
        self.assertIn("kuvaro.exe.sig: cannot be read, error=32", self.trace.text())
        self.assertIn("kuvaro.exe: kept statement unreadable", self.trace.text())

    def test_a_first_install_refuses_a_release_below_the_build_floor(self):
        server = self.serve()
        rows = [
            # (what, the files the launcher finds, release of the client offered, installed)
            ("first install, below the floor", {}, FLOOR - 1, False),
            ("first install, at the floor", {}, FLOOR, True),
            ("a client installed without keys, below the floor", {CLIENT: OLD_CLIENT}, FLOOR - 1, False),
            ("release 1 kept, offered a newer one still below the floor",
             {CLIENT: OLD_CLIENT, statement_name(CLIENT): statement(RELEASE_KEY, CLIENT, OLD_CLIENT, 1)},
             FLOOR - 1, False),
        ]
        for what, files, release, installed in rows:
            with self.subTest(case=what):
                reset_app_folder(files)
                self.client_log.write_bytes(b"")
                self.trace.lines.clear()
                # The resource information is current: only the client is old.
                self.publish_resinfo(FLOOR)
                self.root.publish(CLIENT, NEW_CLIENT)
                self.root.write(CLIENT_PATH + ".sig", statement(RELEASE_KEY, CLIENT, NEW_CLIENT, release))
                before = len(server.paths())
                launcher = self.launch(program=FLOOR_LAUNCHER)
                if installed:
                    self.assertEqual(launcher.wait(RUN_LIMIT), 0)
                    self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), NEW_CLIENT)
                    self.assertEqual(len(self.client_starts()), 1)
                    end_clients(self.probe)
                    continue
                state = self.wait_for_box(launcher, RUN_LIMIT)
                self.assertEqual(state["box_text"], INVALID_SIGNATURE_BOX)
                self.close_after_box(launcher)
                self.assertNotIn(CLIENT_PATH + ".gz", server.paths()[before:])
                self.assertEqual(sorted(p.name for p in APP_FOLDER.iterdir()), sorted([*files, KEPT_RESINFO]))
                for name, content in files.items():
                    self.assertEqual((APP_FOLDER / name).read_bytes(), content)
                self.assertEqual(self.client_starts(), [])
                self.assertIn("kuvaro.exe: older release", self.trace.text())

    def test_a_kept_statement_of_a_key_no_longer_carried_sets_no_floor(self):
        # A key that leaked signed a release as high as a statement may name,
        # and the launcher took it; the operator rotated the key out. The
        # launchers below carry only RELEASE_KEY, so STRANGER_KEY stands for
        # the key rotated out.
        highest = 10 ** 18 - 1
        server = self.serve()
        offered = FLOOR + 1

        def kept(key, names=(CLIENT, RESINFO)):
            files = {CLIENT: OLD_CLIENT}
            if CLIENT in names:
                files[statement_name(CLIENT)] = statement(key, CLIENT, OLD_CLIENT, highest)
            if RESINFO in names:
                files[KEPT_RESINFO] = statement(key, RESINFO, BASE_URL_PREFIX + b"http://elsewhere.example/", highest)
            return files
        rows = [
            # (what, launcher, files it finds, release offered, what becomes of it)
            ("kept under a key no longer carried", SIGNED_LAUNCHER, kept(STRANGER_KEY), offered, "installed"),
            ("kept under a carried key", SIGNED_LAUNCHER, kept(RELEASE_KEY), offered, "resource information refused"),
            ("the client's kept under a carried key", SIGNED_LAUNCHER, kept(RELEASE_KEY, names=(CLIENT,)),
             offered, "client refused"),
            ("kept under a key no longer carried, offered below the build's floor", FLOOR_LAUNCHER,
             kept(STRANGER_KEY), FLOOR - 1, "resource information refused"),
        ]
        for what, program, files, release, outcome in rows:
            with self.subTest(case=what):
                reset_app_folder(files)
                self.client_log.write_bytes(b"")
                self.trace.lines.clear()
                self.publish_client(NEW_CLIENT, release)
                before = len(server.paths())
                launcher = self.launch(program=program)
                if outcome == "installed":
                    self.assertEqual(launcher.wait(RUN_LIMIT), 0)
                    self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), NEW_CLIENT)
                    self.assertEqual(len(self.client_starts()), 1)
                    end_clients(self.probe)
                    # From now on the floor is the release taken, under a carried key.
                    self.assertEqual((APP_FOLDER / statement_name(CLIENT)).read_bytes(),
                                     (self.root.path / CLIENT_PATH.lstrip("/")).with_suffix(".exe.sig").read_bytes())
                    self.assertIn("kept statement of a key no longer carried", self.trace.text())
                    continue
                if outcome == "client refused":
                    state = self.wait_for_box(launcher, RUN_LIMIT)
                    self.assertEqual(state["box_text"], INVALID_SIGNATURE_BOX)
                    self.close_after_box(launcher)
                    self.assertIn("kuvaro.exe: older release", self.trace.text())
                else:
                    wait_until(lambda: "resource information: older release" in self.trace.text(), RUN_LIMIT,
                               what="the trace of the refusal", launcher=launcher)
                    self.probe.ask("close")
                    self.assertEqual(launcher.wait(30), 0)
                self.assertNotIn(CLIENT_PATH + ".gz", server.paths()[before:])
                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
                self.assertEqual(self.client_starts(), [])

    def test_a_resource_information_below_the_build_floor_is_never_acted_on(self):
        reset_app_folder()
        self.publish_client(NEW_CLIENT, FLOOR - 1)
        server = self.serve()
        launcher = self.launch(program=FLOOR_LAUNCHER)
        wait_until(lambda: "resource information: older release" in self.trace.text(), RUN_LIMIT,
                   what="the trace of the refusal", launcher=launcher)
        self.probe.ask("close")
        self.assertEqual(launcher.wait(30), 0)
        self.assertEqual(set(server.paths()), {RESINFO, RESINFO + ".sig"})
        self.assertEqual(list(APP_FOLDER.iterdir()), [])

    def test_damaged_archives_show_the_md5_box_and_keep_the_old_client(self):
        # The archive is unpacked as it arrives: damage found halfway must
        # still end as a whole archive that fails its digest.
        kept = statement(RELEASE_KEY, CLIENT, OLD_CLIENT, 2)
        good = gzip.compress(NEW_CLIENT, mtime=0)
        corrupt = damaged_halfway(good, len(NEW_CLIENT))
        server = self.serve()
        for what, archive in (("corrupt", bytes(corrupt)), ("cut", good[: len(good) // 2])):
            with self.subTest(archive=what):
                reset_app_folder({CLIENT: OLD_CLIENT, statement_name(CLIENT): kept})
                self.client_log.write_bytes(b"")
                self.publish_client(NEW_CLIENT, 3)
                self.root.write(CLIENT_PATH + ".gz", archive)
                before = len(server.paths())
                launcher = self.launch()
                state = self.wait_for_box(launcher, RUN_LIMIT)
                self.assertEqual(state["box_text"], INVALID_MD5_BOX)
                self.close_after_box(launcher)
                self.assertEqual(server.paths()[before:].count(CLIENT_PATH + ".gz"), 1)
                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
                self.assertEqual(sorted(p.name for p in APP_FOLDER.iterdir()), INSTALLED_FILES)
                self.assertEqual((APP_FOLDER / statement_name(CLIENT)).read_bytes(), kept)
                self.assertEqual(leftover_temp_files(), [])
                self.assertEqual(self.client_starts(), [])

    def test_an_archive_that_inflates_past_the_signed_size_is_stopped(self):
        # The archive and its digest text agree on 64 MiB; the statement
        # signs the real client. The disk must never take the 64 MiB.
        kept = statement(RELEASE_KEY, CLIENT, OLD_CLIENT, 2)
        reset_app_folder({CLIENT: OLD_CLIENT, statement_name(CLIENT): kept})
        self.publish_resinfo(3)
        self.root.publish(CLIENT, NEW_CLIENT + bytes(64 << 20))
        self.root.write(CLIENT_PATH + ".sig", statement(RELEASE_KEY, CLIENT, NEW_CLIENT, 3))
        server = self.serve()
        largest = [0]
        watching = threading.Event()
        watching.set()

        def watch_staging():
            while watching.is_set():
                for p in APP_FOLDER.glob(STAGING_PREFIX + "*"):
                    try:
                        largest[0] = max(largest[0], p.stat().st_size)
                    except FileNotFoundError:
                        pass
                time.sleep(0.005)

        watcher = threading.Thread(target=watch_staging, daemon=True)
        watcher.start()
        launcher = self.launch()
        state = self.wait_for_box(launcher, RUN_LIMIT)
        watching.clear()
        watcher.join()
        self.assertEqual(state["box_text"], INVALID_SIGNATURE_BOX)
        self.close_after_box(launcher)
        self.assertLessEqual(largest[0], len(NEW_CLIENT) + RECEIVE_BYTES)
        self.assertEqual(server.paths().count(CLIENT_PATH + ".gz"), 1)
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
        self.assertEqual((APP_FOLDER / statement_name(CLIENT)).read_bytes(), kept)
        self.assertEqual(sorted(p.name for p in APP_FOLDER.iterdir()), INSTALLED_FILES)
        self.assertEqual(leftover_temp_files(), [])
        self.assertEqual(self.client_starts(), [])
        self.assertIn("kuvaro.exe: unpacked past the signed size", self.trace.text())

    def test_a_download_broken_off_is_unpacked_again_from_its_first_byte(self):
        reset_app_folder({CLIENT: OLD_CLIENT})
        # Incompressible, so that the half sent first unpacks to bytes of
        # the file that a retry must not find in front of its own.
        client = NEW_CLIENT + os.urandom(512 * 1024)
        self.publish_client(client, 3)
        archive = (self.root.path / CLIENT_PATH.lstrip("/")).with_suffix(".exe.gz").read_bytes()
        server = self.serve(PythonServer)
        broken = []

        def break_off_the_first(handler):
            if broken:
                return handler.__class__.__bases__[0].do_GET(handler)
            broken.append(True)
            send_first_half(handler, archive)

        server.rules[CLIENT_PATH + ".gz"] = break_off_the_first
        self.assertEqual(self.launch().wait(RUN_LIMIT), 0)
        self.assertEqual(server.paths().count(CLIENT_PATH + ".gz"), 2)
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), client)
        self.assertEqual(sorted(p.name for p in APP_FOLDER.iterdir()), INSTALLED_FILES)
        self.assertEqual(leftover_temp_files(), [])
        self.assertEqual(len(self.client_starts()), 1)

    def test_killed_while_the_archive_arrives_leaves_the_old_client_for_the_next_run(self):
        # The staging file is written during the download: a launcher ended
        # hard there leaves it half written beside the untouched client.
        kept = statement(RELEASE_KEY, CLIENT, OLD_CLIENT, 2)
        reset_app_folder({CLIENT: OLD_CLIENT, statement_name(CLIENT): kept})
        client = NEW_CLIENT + os.urandom(512 * 1024)
        self.publish_client(client, 3)
        archive = (self.root.path / CLIENT_PATH.lstrip("/")).with_suffix(".exe.gz").read_bytes()
        server = self.serve(PythonServer)
        halfway = threading.Event()
        killed = threading.Event()
        self.addCleanup(killed.set)

        def hold_halfway(handler):
            if halfway.is_set():
                return handler.__class__.__bases__[0].do_GET(handler)
            send_first_half(handler, archive)
            halfway.set()
            killed.wait(30)

        server.rules[CLIENT_PATH + ".gz"] = hold_halfway
        launcher = self.launch()
        self.assertTrue(halfway.wait(RUN_LIMIT), "the archive request")
        staging = lambda: [p for p in APP_FOLDER.iterdir() if p.name.startswith(STAGING_PREFIX)]
        wait_until(lambda: staging() and staging()[0].stat().st_size > 0, 10, what="the staging file to fill")
        launcher.kill()
        wait_gone(wine_processes(os.path.basename(SIGNED_LAUNCHER)), 10)
        wait_until(lambda: self.probe.state()["launcher"] == 0, 10, what="the launcher window to go")
        killed.set()
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
        self.assertEqual((APP_FOLDER / statement_name(CLIENT)).read_bytes(), kept)

        self.assertEqual(self.launch().wait(RUN_LIMIT), 0)
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), client)
        self.assertEqual(sorted(p.name for p in APP_FOLDER.iterdir()), INSTALLED_FILES)
        self.assertEqual(len(self.client_starts()), 1)

    def test_closing_during_a_stalled_statement_request_ends_the_launcher_at_once(self):
        # The server takes the request and never answers: only the window's
        # close can end the wait before the text request's own limit.
        kept = statement(RELEASE_KEY, CLIENT, OLD_CLIENT, 2)
        for what, stalled in (("of the resource information", RESINFO + ".sig"),
                              ("of the program file", CLIENT_PATH + ".sig")):
            with self.subTest(statement=what):
                reset_app_folder({CLIENT: OLD_CLIENT, statement_name(CLIENT): kept})
                self.client_log.write_bytes(b"")
                self.publish_client(NEW_CLIENT, 3)
                server = PythonServer(self.root)
                released = threading.Event()
                self.addCleanup(released.set)
                server.rules[stalled] = lambda handler: released.wait(RUN_LIMIT)
                launcher = self.launch()
                wait_until(lambda: stalled in server.paths(), RUN_LIMIT, what="the statement request")
                self.probe.ask("close")
                self.assertEqual(launcher.wait(CLOSE_LIMIT), 0)
                released.set()
                server.close()
                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
                self.assertEqual((APP_FOLDER / statement_name(CLIENT)).read_bytes(), kept)
                self.assertNotIn(CLIENT_PATH + ".gz", server.paths())
                self.assertEqual(self.client_starts(), [])

    def test_tampered_resource_information_is_never_acted_on(self):
        real = BASE_URL_PREFIX + self.root.base_url()
        # As long as the real one, so that only the hash tells them apart.
        forged_address = real.replace(self.root.base_path.encode(), b"/evil1/")
        self.assertEqual(len(forged_address), len(real))
        cases = [
            ("a message in place of the address", b"The service has moved: download it from http://evil/",
             dict(signed_text=real), "size mismatch"),
            ("another base address", forged_address, dict(signed_text=real), "hash mismatch"),
            ("signed by a key the launcher does not carry", real, dict(key=STRANGER_KEY), "unknown key"),
            ("no statement", real, None, "missing statement"),
        ]
        server = self.serve()
        for what, text, signing, reason in cases:
            with self.subTest(case=what):
                reset_app_folder({CLIENT: OLD_CLIENT})
                self.client_log.write_bytes(b"")
                self.trace.lines.clear()
                self.root.publish(CLIENT, NEW_CLIENT)
                if signing is None:
                    self.root.resinfo(text)
                    (self.root.path / RESINFO.lstrip("/")).with_suffix(".txt.sig").unlink(missing_ok=True)
                else:
                    self.publish_resinfo(5, text=text, **signing)
                before = len(server.paths())
                launcher = self.launch()
                # A failed attempt: the window shows and the request waits for its retry.
                wait_until(lambda: self.probe.state().get("visible") == 1, 10, what="the window to show")
                wait_until(lambda: reason in self.trace.text(), 10, what="the trace of the refusal")
                state = self.probe.state()
                self.assertEqual(state["box"], 0)
                self.probe.ask("close")
                self.assertEqual(launcher.wait(30), 0)
                # Neither the program files nor the other address were asked for.
                self.assertEqual(set(server.paths()[before:]), {RESINFO, RESINFO + ".sig"})
                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
                self.assertEqual(self.client_starts(), [])
                self.assertIn("resource information: " + reason, self.trace.text())

    def test_an_older_resource_information_is_refused_after_a_newer_one(self):
        # Release 4 was acted on; a replay of what release 3 said must not
        # be: neither a message nor a base address of its own.
        old_address = BASE_URL_PREFIX + self.root.base_url().replace(b"/files/", b"/old/")
        rows = [
            ("a message", b"The service is closed for good.", 3, False),
            ("an older base address", old_address, 3, False),
            ("the same publication again", None, 4, True),
        ]
        server = self.serve()
        for what, text, release, acted_on in rows:
            with self.subTest(case=what):
                reset_app_folder({CLIENT: OLD_CLIENT})
                self.client_log.write_bytes(b"")
                self.trace.lines.clear()
                self.publish_client(OLD_CLIENT, 4)
                self.assertEqual(self.launch().wait(RUN_LIMIT), 0)
                end_clients(self.probe)
                kept = (APP_FOLDER / KEPT_RESINFO).read_bytes()
                self.publish_resinfo(release, text=text)
                self.root.publish(CLIENT, NEW_CLIENT)
                self.root.write(CLIENT_PATH + ".sig", statement(RELEASE_KEY, CLIENT, NEW_CLIENT, 5))
                before = len(server.paths())
                launcher = self.launch()
                if acted_on:
                    self.assertEqual(launcher.wait(RUN_LIMIT), 0)
                    self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), NEW_CLIENT)
                    end_clients(self.probe)
                    continue
                wait_until(lambda: "resource information: older release" in self.trace.text(), RUN_LIMIT,
                           what="the trace of the refusal", launcher=launcher)
                self.assertEqual(self.probe.state()["box"], 0)
                self.probe.ask("close")
                self.assertEqual(launcher.wait(30), 0)
                self.assertEqual(set(server.paths()[before:]), {RESINFO, RESINFO + ".sig"})
                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
                self.assertEqual((APP_FOLDER / KEPT_RESINFO).read_bytes(), kept)
                self.assertEqual(len(self.client_starts()), 1)

    def test_refused_resource_information_is_retried_after_a_pause(self):
        reset_app_folder({CLIENT: STAND_IN_CLIENT})
        self.publish_client(STAND_IN_CLIENT, 1)
        (self.root.path / RESINFO.lstrip("/")).with_suffix(".txt.sig").unlink()
        server = self.serve()
        launcher = self.launch()
        statements_asked = lambda: server.paths().count(RESINFO + ".sig")
        wait_until(lambda: statements_asked() == 1, 10, what="the first statement request")
        first = time.monotonic()
        # The statement appears: the next attempt goes through.
        self.publish_client(STAND_IN_CLIENT, 1)
        wait_until(lambda: statements_asked() >= 2, RUN_LIMIT, what="the second statement request")
        self.assertGreater(time.monotonic() - first, RETRY_PAUSE - 0.5)
        self.assertEqual(launcher.wait(RUN_LIMIT), 0)
        # The client was there without a kept statement: checked once against the published one.
        self.assertEqual(server.paths(), [RESINFO, RESINFO + ".sig"] * 2 + [CLIENT_PATH + ".md5", CLIENT_PATH + ".sig"])
        self.assertEqual(len(self.client_starts()), 1)

    def test_launcher_without_keys_uses_a_signed_web_root_as_before(self):
        reset_app_folder()
        self.publish_client(STAND_IN_CLIENT, 4)
        server = self.serve()
        self.assertEqual(self.launch(program=os.environ["KUVARO_LAUNCHER"]).wait(RUN_LIMIT), 0)
        self.assertEqual(server.paths(), [RESINFO, CLIENT_PATH + ".md5", CLIENT_PATH + ".gz"])
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), STAND_IN_CLIENT)
        self.assertFalse((APP_FOLDER / statement_name(CLIENT)).exists())
        self.assertFalse((APP_FOLDER / KEPT_RESINFO).exists())
        self.assertEqual(len(self.client_starts()), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)

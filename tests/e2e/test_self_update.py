"""A launcher that keeps itself current, under Wine: an old build installed
in a folder of its own finds a new build published beside the stand-in
client, fetches it, hands the work over to it and ends; the new one renames
itself over the installed launcher once the old one has gone, and updates
and starts the client. Also: a start when it is current, a keyed launcher
and a swapped archive, a new launcher that cannot take over, a good one
held past the take-over limit and taken at the next start, a folder that
takes no file, a player's second start during the replacement, and hard
kills across the replacement, after each of which a launcher starts at the
installed path and completes the update. Prints the table of kill points.
Every launcher here carries the test release key (one that replaces itself
always checks signatures), so every publication is signed.

Environment (set by the ctest entry), besides the harness's own:
  KUVARO_LAUNCHER         the old build, with the test release key
  KUVARO_NEXT_LAUNCHER    the new build, published as kuvaro-launcher.exe
  KUVARO_ENDS_AT_ONCE     a program that ends as soon as it starts
  KUVARO_PLANT_HANDOVER   starts a launcher with a handover, sound or planted
  KUVARO_OTHER_HOST_LAUNCHER  a new build whose service host nobody answers on
  KUVARO_OTHER_KEY_LAUNCHER   a new build that carries another key than the service's
  KUVARO_VERSION          the project's version; the builds add "-old", "-next"
  KUVARO_NATIVE_PUBLISH   the native kuvaro-publish, which signs
  KUVARO_TAKE_OVER_LIMIT_MS  the take-over limit these launchers are built with
"""

import http.server
import os
import pathlib
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from file_gate import FileGate
from published import BASE_URL_PREFIX, CLIENT, LAUNCHER_FILE, RESINFO, STAGING_PREFIX, is_staging_name, staging_name
from harness import (APP_FOLDER, LAUNCHER, LOCAL_APPDATA, STAND_IN_CLIENT, LauncherTestCase, PythonServer,
                     end_clients, md5_text, reset_app_folder, wait_until, windows_path, wine_processes_where)
from statements import RELEASE_KEY, statement

OLD = pathlib.Path(LAUNCHER).read_bytes()
NEW = pathlib.Path(os.environ["KUVARO_NEXT_LAUNCHER"]).read_bytes()
ENDS_AT_ONCE = pathlib.Path(os.environ["KUVARO_ENDS_AT_ONCE"]).read_bytes()
PLANT_HANDOVER = os.environ["KUVARO_PLANT_HANDOVER"]
OTHER_HOST = pathlib.Path(os.environ["KUVARO_OTHER_HOST_LAUNCHER"]).read_bytes()
OTHER_KEY = pathlib.Path(os.environ["KUVARO_OTHER_KEY_LAUNCHER"]).read_bytes()
VERSION = os.environ["KUVARO_VERSION"]
PUBLISH = os.environ["KUVARO_NATIVE_PUBLISH"]

LAUNCHER_NAME = LAUNCHER_FILE
# A launcher beside the installed one under a name that is no staging file's.
COPY_NAME = "kuvaro-launcher-copy.exe"
INSTALL = LOCAL_APPDATA / "Programs/KuvaroSelfUpdate"
INSTALLED = INSTALL / LAUNCHER_NAME
LOG = LOCAL_APPDATA / "Q-ORB/kuvaro/launcher.log"
BASE = "/files/"
RUN_LIMIT = 90
REACH_LIMIT = 30
# The launcher's own limits: how long the old one waits for the new one to
# take over (the test build's, in seconds), and at how many starts in a row
# one that did not is tried.
TAKE_OVER_LIMIT = int(os.environ["KUVARO_TAKE_OVER_LIMIT_MS"]) / 1000
TAKE_OVER_TRIES = 3
# An answer held by the server never waits longer than this.
HOLD_LIMIT = 60

KEPT_LAUNCHER_STATEMENT = LAUNCHER_NAME + ".sig"
# The digest text of a published launcher that could not take over, alone
# when the system refused to start it, else followed by a blank and the
# number of starts it did not take over in.
FAILED_LAUNCHER_RECORD = LAUNCHER_NAME + ".failed"


def failed_record():
    path = INSTALL / FAILED_LAUNCHER_RECORD
    return path.read_bytes() if path.exists() else None


def counted_record(program, tries):
    return md5_text(program) + b" " + str(tries).encode()

# The requests of a signed run: the resource information and its statement,
# then for a file that differs its digest, its statement and its archive.
RESINFO_SIGNED = [RESINFO, RESINFO + ".sig"]


def fetched(name):
    return [BASE + name + ".md5", BASE + name + ".sig", BASE + name + ".gz"]


FIRST_RUN = RESINFO_SIGNED + fetched(CLIENT)
LAUNCHER_UPDATE = RESINFO_SIGNED + fetched(LAUNCHER_NAME)


def is_launcher_program(program):
    return program in (LAUNCHER_NAME, COPY_NAME) or is_staging_name(program)


def launcher_processes():
    """The installed launcher and any launcher running from a staging file."""
    return wine_processes_where(is_launcher_program)


def _runs_staged_image(pid):
    # The new launcher runs under the player's command line, which names the
    # installed launcher: only the image it has mapped tells it apart, until
    # its rename makes the two names one.
    try:
        with open(f"/proc/{pid}/maps", "rb") as maps:
            return STAGING_PREFIX.encode() in maps.read()
    except OSError:
        return False


def staging_processes():
    return [pid for pid in launcher_processes() if _runs_staged_image(pid)]


def kill_pids(pids):
    for pid in pids:
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass


def install(data):
    if INSTALL.exists():
        shutil.rmtree(INSTALL)
    INSTALL.mkdir(parents=True)
    INSTALLED.write_bytes(data)


def describe_installed():
    if not INSTALLED.exists():
        return "NO launcher"
    data = INSTALLED.read_bytes()
    return {OLD: "old launcher", NEW: "new launcher"}.get(data, f"BROKEN launcher ({len(data)} B)")


def install_folder_leftovers():
    return sorted(p.name for p in INSTALL.iterdir() if p.name != LAUNCHER_NAME)


def log_versions():
    """The launcher versions in the player's log, in the order they started."""
    if not LOG.exists():
        return []
    text = LOG.read_bytes().decode("cp932", errors="replace")
    found = []
    for suffix in ("old", "next"):
        marker = f"{VERSION}-{suffix}"
        start = 0
        while (at := text.find(marker, start)) >= 0:
            found.append((at, suffix))
            start = at + 1
    return [suffix for _, suffix in sorted(found)]


class SelfUpdateCase(LauncherTestCase):
    """An old launcher installed in a folder of its own, a web root served
    by the Python server, and every launcher and client ended afterwards."""

    def setUp(self):
        super().setUp()
        reset_app_folder()
        if LOG.exists():
            LOG.unlink()
        self.addCleanup(self.end_everything)
        self.addCleanup(self.inherited.unlink, missing_ok=True)
        self.server = self.serve(PythonServer)

    def end_everything(self):
        kill_pids(launcher_processes())
        try:
            end_clients(self.probe)
        except AssertionError:
            pass

    release = 0

    def publish(self, launcher=NEW, client=STAND_IN_CLIENT, launcher_statement_of=None):
        """A signed publication, each at a release above the last;
        launcher_statement_of signs other bytes than the published launcher's."""
        self.release += 1
        self.root.resinfo(BASE_URL_PREFIX + self.root.base_url())
        text = (self.root.path / RESINFO.lstrip("/")).read_bytes()
        self.root.write(RESINFO + ".sig", statement(RELEASE_KEY, RESINFO, text, self.release))
        self.publish_signed(CLIENT, client)
        if launcher is not None:
            self.publish_signed(LAUNCHER_NAME, launcher, launcher_statement_of)

    def publish_signed(self, name, data, statement_of=None):
        self.root.publish(name, data)
        self.root.write(BASE + name + ".sig",
                        statement(RELEASE_KEY, name, data if statement_of is None else statement_of, self.release))

    def client_starts(self):
        return [r for r in self.client_log.read_bytes().split(b"---\n") if r.strip()]

    def start(self):
        return self.launch(program=str(INSTALLED),
                           environment={"KUVARO_CLIENT_INHERITED": windows_path(self.inherited)})

    @property
    def inherited(self):
        """What each client start got from its launcher besides its command line."""
        return self.client_log.with_suffix(".inherited")

    def inherited_lines(self):
        return self.inherited.read_text().splitlines() if self.inherited.exists() else []

    def wait_all_ended(self):
        wait_until(lambda: not launcher_processes(), RUN_LIMIT, interval=0.1, what="every launcher to end")

    def run_to_client(self, starts_before=0):
        """A start at the installed path that ends with the client started."""
        first = self.start()
        self.assertEqual(first.wait(RUN_LIMIT), 0)
        wait_until(lambda: len(self.client_starts()) > starts_before, RUN_LIMIT, what="the client to start")
        self.wait_all_ended()
        end_clients(self.probe)
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), STAND_IN_CLIENT)


class SelfUpdateTest(SelfUpdateCase):

    def test_updates_itself_then_the_client_and_a_second_start_fetches_no_launcher(self):
        install(OLD)
        self.publish()
        self.run_to_client()
        self.assertEqual(describe_installed(), "new launcher")
        # The old launcher's own update, then the new one's run without it.
        self.assertEqual(self.server.paths(), LAUNCHER_UPDATE + FIRST_RUN)
        self.assertEqual(log_versions(), ["old", "next"])
        self.assertEqual(install_folder_leftovers(), [KEPT_LAUNCHER_STATEMENT])
        self.assertEqual(len(self.client_starts()), 1)
        # Started by the launcher that took over: nothing of the handover reaches the game.
        self.assertEqual(self.inherited_lines(), ["inheritable=0 handover=-"])

        self.server.httpd.requests.clear()
        started = time.monotonic()
        self.run_to_client(starts_before=1)
        print(f"current launcher, start to client: {time.monotonic() - started:.2f} s")
        self.assertEqual(self.server.paths(),
                         RESINFO_SIGNED + [BASE + LAUNCHER_NAME + ".md5", BASE + "kuvaro.exe.md5"])
        self.assertEqual(describe_installed(), "new launcher")
        self.assertEqual(install_folder_leftovers(), [KEPT_LAUNCHER_STATEMENT])

    def test_nothing_published_for_the_launcher_is_no_update(self):
        install(OLD)
        self.publish(launcher=None)
        self.run_to_client()
        self.assertEqual(self.server.paths(), RESINFO_SIGNED + [BASE + LAUNCHER_NAME + ".md5"] + fetched(CLIENT))
        self.assertEqual(describe_installed(), "old launcher")
        self.assertEqual(install_folder_leftovers(), [])

    def test_a_new_launcher_that_cannot_take_over_is_dropped_and_the_old_one_goes_on(self):
        # One that ends before it takes over (tried again at the next start:
        # it may have been ended from outside), and one the system will not
        # start (remembered, so not fetched again while it is published).
        cases = [("ends at once", ENDS_AT_ONCE, False), ("no program", b"MZ" + bytes(4094), True)]
        for label, program, remembered in cases:
            with self.subTest(label):
                install(OLD)
                reset_app_folder()
                self.client_log.write_bytes(b"")
                self.server.httpd.requests.clear()
                self.publish(launcher=program)
                self.run_to_client()
                self.assertEqual(describe_installed(), "old launcher")
                self.assertEqual(self.server.paths(), LAUNCHER_UPDATE + fetched(CLIENT))
                self.assertEqual(len(self.client_starts()), 1)
                # Its statement was kept before it was started: what stays is
                # a floor and the record of one that failed, never a program.
                left = [FAILED_LAUNCHER_RECORD, KEPT_LAUNCHER_STATEMENT] if remembered else [KEPT_LAUNCHER_STATEMENT]
                wait_until(lambda: install_folder_leftovers() == left, 10, what="the dropped launcher to go")
                if remembered:
                    self.assertEqual((INSTALL / FAILED_LAUNCHER_RECORD).read_bytes(), md5_text(program))

    def test_a_new_launcher_that_cannot_work_is_fetched_at_a_few_starts_and_a_good_one_later_taken(self):
        # Each starts and shows its window, but never gets a resource
        # information it trusts: nobody answers on its host, or the service
        # signs with a key it does not carry. Not taking over in time may
        # pass (a slow proxy), so it is tried at a few starts in a row.
        cases = [("another service host", OTHER_HOST), ("another key", OTHER_KEY)]
        for label, broken in cases:
            with self.subTest(label):
                install(OLD)
                reset_app_folder()
                self.client_log.write_bytes(b"")
                self.server.httpd.requests.clear()
                self.publish(launcher=broken)
                for tries in range(1, TAKE_OVER_TRIES + 1):
                    started = time.monotonic()
                    self.run_to_client(starts_before=tries - 1)
                    print(f"{label}: start {tries} to client with the broken launcher ended: "
                          f"{time.monotonic() - started:.1f} s")
                    self.assertEqual(describe_installed(), "old launcher")
                    self.assertEqual(self.server.paths().count(BASE + LAUNCHER_NAME + ".gz"), tries)
                    self.assertEqual(failed_record(), counted_record(broken, tries))
                # The next start: the client at once, the broken one not fetched again.
                self.run_to_client(starts_before=TAKE_OVER_TRIES)
                self.assertEqual(describe_installed(), "old launcher")
                self.assertEqual(self.server.paths().count(BASE + LAUNCHER_NAME + ".gz"), TAKE_OVER_TRIES)
                self.assertEqual(len(self.client_starts()), TAKE_OVER_TRIES + 1)
                # A good one published later is taken, and the record goes.
                self.publish(launcher=NEW)
                self.run_to_client(starts_before=TAKE_OVER_TRIES + 1)
                self.assertEqual(describe_installed(), "new launcher")
                self.assertEqual(self.server.paths().count(BASE + LAUNCHER_NAME + ".gz"), TAKE_OVER_TRIES + 1)
                self.assertEqual(len(self.client_starts()), TAKE_OVER_TRIES + 2)
                self.assertEqual(install_folder_leftovers(), [KEPT_LAUNCHER_STATEMENT])

    def test_a_good_launcher_held_past_the_take_over_limit_is_taken_at_the_next_start(self):
        # Every request for the resource information after the old
        # launcher's own is held (a slow proxy, a sign-in prompt in the new
        # launcher) until the old one has given the new one up.
        install(OLD)
        self.publish()
        held = threading.Event()
        release = threading.Event()
        self.addCleanup(release.set)
        answered = []

        def resinfo(handler):
            if not answered:
                answered.append(handler.path)
                return http.server.SimpleHTTPRequestHandler.do_GET(handler)
            held.set()
            release.wait(HOLD_LIMIT)
        self.server.rules[RESINFO] = resinfo
        started = time.monotonic()
        first = self.start()
        wait_until(held.is_set, REACH_LIMIT, what="the new launcher's request to be held")
        wait_until(lambda: not staging_processes(), TAKE_OVER_LIMIT + REACH_LIMIT, interval=0.1,
                   what="the old launcher to give the new one up")
        print(f"held new launcher given up after {time.monotonic() - started:.1f} s")
        del self.server.rules[RESINFO]
        release.set()
        self.assertEqual(first.wait(RUN_LIMIT), 0)
        wait_until(lambda: len(self.client_starts()) == 1, RUN_LIMIT, what="the client to start")
        self.wait_all_ended()
        end_clients(self.probe)
        self.assertEqual(describe_installed(), "old launcher")
        self.assertEqual(failed_record(), counted_record(NEW, 1))
        # The next start, the server quick again: the same launcher is
        # fetched once more and takes over.
        self.server.httpd.requests.clear()
        self.run_to_client(starts_before=1)
        self.assertEqual(describe_installed(), "new launcher")
        self.assertEqual(self.server.paths()[:len(LAUNCHER_UPDATE)], LAUNCHER_UPDATE)
        self.assertEqual(log_versions()[-2:], ["old", "next"])
        self.assertEqual(install_folder_leftovers(), [KEPT_LAUNCHER_STATEMENT])

    def test_keyed_launcher_takes_only_the_signed_launcher(self):
        cases = [
            # The archive and its digest swapped for another program's.
            ("swapped archive", ENDS_AT_ONCE, "old launcher"),
            ("signed", NEW, "new launcher"),
        ]
        for label, published, expected in cases:
            with self.subTest(label):
                install(OLD)
                reset_app_folder()
                self.client_log.write_bytes(b"")
                self.server.httpd.requests.clear()
                self.publish(launcher=published, launcher_statement_of=NEW)
                self.run_to_client()
                self.assertEqual(describe_installed(), expected)
                self.assertIn(BASE + LAUNCHER_NAME + ".sig", self.server.paths())
                leftovers = install_folder_leftovers()
                self.assertEqual(leftovers, [KEPT_LAUNCHER_STATEMENT] if expected == "new launcher" else [])

    def test_folder_that_takes_no_file_keeps_the_old_launcher(self):
        install(OLD)
        self.publish()
        # Installed for all users: a read-only mount stands for a folder the
        # player's process may not write.
        subprocess.run(["mount", "--bind", str(INSTALL), str(INSTALL)], check=True)
        self.addCleanup(subprocess.run, ["umount", str(INSTALL)], check=False)
        subprocess.run(["mount", "-o", "remount,ro,bind", str(INSTALL)], check=True)
        self.run_to_client()
        self.assertEqual(describe_installed(), "old launcher")
        # No archive fetched that could not be installed.
        self.assertEqual(self.server.paths(),
                         RESINFO_SIGNED + fetched(LAUNCHER_NAME)[:2] + fetched(CLIENT))

    def test_second_start_during_the_replacement_is_turned_away_while_one_works(self):
        install(OLD)
        self.publish()
        first = self.start()
        wait_until(staging_processes, REACH_LIMIT, interval=0.02, what="the new launcher to start")
        # Player's starts, one after the other, from the new launcher's start
        # until the installed file is the new one.
        seconds = []
        while describe_installed() != "new launcher" and len(seconds) < 50:
            second = self.launch(program=str(INSTALLED))
            self.assertEqual(second.wait(RUN_LIMIT), 0)
            seconds.append(second)
        self.assertGreater(len(seconds), 0)
        self.assertEqual(first.wait(RUN_LIMIT), 0)
        wait_until(lambda: len(self.client_starts()) > 0, RUN_LIMIT, what="the client to start")
        self.wait_all_ended()
        end_clients(self.probe)
        self.assertEqual(len(self.client_starts()), 1)
        self.assertEqual(describe_installed(), "new launcher")
        print(f"second starts during the replacement: {len(seconds)}, each turned away")
        # Not turned away for good: the next start works.
        self.run_to_client(starts_before=1)


class HandoverChecksTest(SelfUpdateCase):
    """A launcher started with a handover that is not its predecessor's, or
    that it cannot complete safely: it takes nothing it should not, and
    renames nothing."""

    def plant(self, program, mode):
        """plant_handover's answer for `program` started with a handover of `mode`."""
        env = dict(os.environ, KUVARO_CLIENT_LOG=windows_path(self.client_log))
        # A file, not a pipe: the launcher it starts holds what it inherits
        # for as long as it runs.
        with tempfile.TemporaryFile() as said:
            subprocess.run(["wine", PLANT_HANDOVER, windows_path(program), mode], env=env, stdout=said,
                           stderr=subprocess.DEVNULL, timeout=RUN_LIMIT, check=True)
            said.seek(0)
            return said.read().decode().strip()

    def log_text(self):
        return LOG.read_bytes().decode("cp932", errors="replace") if LOG.exists() else ""

    def test_planted_handover_is_refused_and_the_start_turned_away(self):
        install(OLD)
        # Nothing published: the first launcher keeps asking, its window there.
        first = self.start()
        wait_until(lambda: self.probe.state()["launcher"] == 1, REACH_LIMIT, what="the first launcher's window")
        # Handles the new process really has, but not its predecessor's.
        for mode in ("another-id", "not-a-process"):
            with self.subTest(mode):
                self.assertEqual(self.plant(INSTALLED, mode), "ended 0")
        self.assertTrue(first.running())
        self.assertEqual(len(launcher_processes()), 1)

    def test_handover_whose_wait_fails_renames_nothing(self):
        install(OLD)
        self.publish()
        staged = INSTALL / staging_name(0x0000abcd)
        staged.write_bytes(NEW)
        self.assertEqual(self.plant(staged, "no-wait-access"), "ready")
        wait_until(lambda: len(self.client_starts()) == 1, RUN_LIMIT, what="the client to start")
        self.wait_all_ended()
        self.assertEqual(describe_installed(), "old launcher")
        self.assertIn("the old launcher's end cannot be waited for", self.log_text())

    def test_handover_to_a_launcher_outside_a_staging_file_renames_nothing(self):
        install(OLD)
        self.publish()
        copy = INSTALL / COPY_NAME
        copy.write_bytes(NEW)
        self.assertEqual(self.plant(copy, "sound"), "ready")
        wait_until(lambda: len(self.client_starts()) == 1, RUN_LIMIT, what="the client to start")
        self.wait_all_ended()
        self.assertEqual(describe_installed(), "old launcher")
        self.assertEqual(copy.read_bytes(), NEW)
        self.assertIn("handover: not started from a staging file, nothing moved", self.log_text())


# Kill points. Each is (label, what is killed, how it is reached).
class SwappedWebRootTest(SelfUpdateCase):
    """The web root is writable by more than the operator: whoever swaps the
    published launcher there gets nothing signed by the next routine
    publication, and a keyed launcher never starts what they put there."""

    def run_tool(self, *args):
        return subprocess.run([PUBLISH, *map(str, args)], capture_output=True, text=True, timeout=RUN_LIMIT)

    def test_a_swapped_launcher_is_neither_signed_by_the_tool_nor_started(self):
        work = pathlib.Path(tempfile.mkdtemp(prefix="kuvaro-swap-"))
        self.addCleanup(shutil.rmtree, work, True)
        key = work / "release.pem"
        shutil.copyfile(RELEASE_KEY, key)
        key.chmod(0o600)
        source = work / "source"
        source.mkdir()
        (source / CLIENT).write_bytes(STAND_IN_CLIENT)
        (work / LAUNCHER_NAME).write_bytes(NEW)
        publish = ["--source", source, "--webroot", self.root.path, "--base-url", self.root.base_url().decode(),
                   "--sign-key", key]
        done = self.run_tool(*publish, "--launcher", work / LAUNCHER_NAME)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

        # Another program, its gzip and its digest text, put in the
        # launcher's place.
        self.root.publish(LAUNCHER_NAME, ENDS_AT_ONCE)
        served = {p.name: p.read_bytes() for p in (self.root.path / BASE.strip("/")).iterdir()}
        done = self.run_tool(*publish)
        self.assertEqual(done.returncode, 3, done.stdout + done.stderr)
        self.assertIn(str(self.root.path / BASE.strip("/") / (LAUNCHER_NAME + ".gz")), done.stderr)
        self.assertEqual({p.name: p.read_bytes() for p in (self.root.path / BASE.strip("/")).iterdir()}, served)

        install(OLD)
        self.run_to_client()
        self.assertEqual(describe_installed(), "old launcher")
        self.assertIn(BASE + LAUNCHER_NAME + ".sig", self.server.paths())
        # A program that was started and ended at once would be remembered
        # as a launcher that failed to take over.
        self.assertEqual(install_folder_leftovers(), [])


def _staging_path(path):
    p = pathlib.Path(path)
    return p.parent == INSTALL and is_staging_name(p.name)


def _whole_new_staging(path):
    try:
        return _staging_path(path) and os.stat(path).st_size == len(NEW)
    except OSError:
        return False


class KillPointsTest(SelfUpdateCase):
    """After a kill anywhere in the replacement: a whole launcher at the
    installed path, and the next start completes the update."""

    table = []

    @classmethod
    def tearDownClass(cls):
        print("\nkill point | installed after the kill | after the next start")
        for row in cls.table:
            print(" | ".join(row))

    def gate_kill(self, nth_open, victim):
        """Kills `victim` ("old" or "new") inside the nth open of the whole
        staged launcher; with nth_open None, inside the first open of it
        once the old launcher has ended (the new one's rename)."""
        fired = threading.Event()
        counts = {"opens": 0}

        def decide(e, history):
            if fired.is_set() or e.kind != "open" or not _whole_new_staging(e.path):
                return
            counts["opens"] += 1
            if nth_open is not None and counts["opens"] != nth_open:
                return
            staged = staging_processes()
            old = [pid for pid in launcher_processes() if pid not in staged]
            if nth_open is None and (old or not staged):
                return
            kill_pids(old if victim == "old" else staged)
            fired.set()
        gate = FileGate([INSTALL], decide)
        try:
            wait_until(fired.is_set, REACH_LIMIT, interval=0.02, what="the kill point")
        finally:
            gate.close()

    def gate_kill_in_its_making(self):
        """Kills the new launcher inside its own first read of its image:
        the system is still making its process (under Wine the old one's
        CreateProcess has not returned yet)."""
        fired = threading.Event()

        def decide(e, history):
            if fired.is_set() or e.kind != "read" or not _whole_new_staging(e.path):
                return
            # Opens are the wineserver's, reads the reading program's own.
            if e.pid in staging_processes():
                kill_pids([e.pid])
                fired.set()
        gate = FileGate([INSTALL], decide)
        try:
            wait_until(fired.is_set, REACH_LIMIT, interval=0.02, what="the kill point")
        finally:
            gate.close()

    def poll_kill(self, reached, victims):
        wait_until(reached, REACH_LIMIT, interval=0.005, what="the kill point")
        kill_pids(victims())

    def check_kill_point(self, label, kill):
        install(OLD)
        reset_app_folder()
        self.client_log.write_bytes(b"")
        self.publish()
        launcher = self.start()
        kill()
        launcher.wait(RUN_LIMIT)
        self.wait_all_ended()
        end_clients(self.probe)
        after_kill = describe_installed()
        self.assertIn(after_kill, ("old launcher", "new launcher"))
        # A start cut short says nothing lasting of the new launcher: at
        # most it counts as one it did not take over in.
        record = failed_record()
        self.assertIn(record, (None, counted_record(NEW, 1)))
        if record is not None:
            after_kill += f", tried again ({record.decode()[-1]} of {TAKE_OVER_TRIES})"
        starts = len(self.client_starts())
        self.run_to_client(starts_before=starts)
        self.assertEqual(describe_installed(), "new launcher")
        self.assertEqual(install_folder_leftovers(), [KEPT_LAUNCHER_STATEMENT])
        self.table.append((label, after_kill, describe_installed() + ", client started"))

    def test_kill_points(self):
        rows = [
            ("old launcher, new one staged and digested", lambda: self.gate_kill(2, "old")),
            ("old launcher, as it starts the new one", lambda: self.gate_kill(3, "old")),
            ("new launcher, during its start", lambda: self.poll_kill(staging_processes, staging_processes)),
            ("new launcher, while its process is made", self.gate_kill_in_its_making),
            ("new launcher, at its rename over the old", lambda: self.gate_kill(None, "new")),
            ("new launcher, after the rename",
             lambda: self.poll_kill(lambda: describe_installed() == "new launcher", launcher_processes)),
        ]
        for label, kill in rows:
            with self.subTest(label):
                self.check_kill_point(label, kill)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""A launcher ended hard, as Task Manager ends it, at many points of a
first-run update and of an update over an old client: afterwards the client
is byte for byte the old one (or absent on a first run) or the new one, and
the next normal run installs and starts the new client and leaves nothing in
the application folder but the program files.

The points are reached deterministically: a scripted server holds its answer
after a chosen number of bytes, and a file gate (fanotify) holds the
launcher's own opens and reads of the files in the application and
temporary folders; the launcher is killed while it is held.
Prints the table of kill points at the end.
"""

import gzip
import os
import pathlib
import random
import threading
import unittest

from file_gate import FileGate, IN_MOVED_TO
from published import BASE_URL_PREFIX, CLIENT, RESINFO
from harness import CLIENT_ARCHIVE_PATH, CLIENT_DIGEST_PATH
from harness import (APP_FOLDER, STAND_IN_CLIENT, LAUNCHER, PROGRAM_FILES, TEMP_FOLDER, Launcher, PythonServer,
                     end_clients, hard_kill, md5_text, prepare_launcher_test, reset_app_folder, wait_gone, wait_until,
                     wine_processes)

RUN_LIMIT = 60
REACH_LIMIT = 20
# An answer held by the server never waits longer than this for the kill.
HOLD_LIMIT = 30
LAUNCHER_NAME = os.path.basename(LAUNCHER)


def _client_build(seed, extra):
    # The stand-in client with bytes of its own appended: it still runs, and
    # an old and a new build differ all through their tails.
    return STAND_IN_CLIENT + random.Random(seed).randbytes(extra)


OLD_CLIENT = _client_build(1, 96 * 1024)
NEW_CLIENT = _client_build(2, 256 * 1024)
# The file digest reads this much at a time: the read that crosses the middle
# of the new client is the one held.
DIGEST_READ_BYTES = 256 * 1024
NEW_ARCHIVE = gzip.compress(NEW_CLIENT, mtime=0)
CLIENT_FILE = APP_FOLDER / CLIENT


def describe_client(first_run):
    if not CLIENT_FILE.exists():
        return "no client"
    data = CLIENT_FILE.read_bytes()
    if data == NEW_CLIENT:
        return "new client"
    if data == OLD_CLIENT and not first_run:
        return "old client"
    return f"BROKEN client ({len(data)} B)"


def app_leftovers():
    return sorted(p.name for p in APP_FOLDER.iterdir() if p.name not in PROGRAM_FILES)


def temp_archives():
    return sorted(TEMP_FOLDER.glob("mj*.tmp")) if TEMP_FOLDER.exists() else []


def is_archive(path):
    p = pathlib.Path(path)
    return p.parent == TEMP_FOLDER and p.name.startswith("mj") and p.suffix == ".tmp"


def is_staging(path):
    p = pathlib.Path(path)
    return p.parent == APP_FOLDER and p.name not in PROGRAM_FILES


def size_of(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return -1


def staging_sizes():
    return [size_of(APP_FOLDER / name) for name in app_leftovers()]


def moved_into_place(history):
    return any(mask & IN_MOVED_TO and folder == str(APP_FOLDER) and name == CLIENT
               for mask, folder, name in history)


# Held in the file gate: predicates over (event, history, counts), where
# counts holds how many opens and reads of each kind the gate has seen.
def at_local_digest(e, history, counts):
    return e.kind == "read" and e.path == str(CLIENT_FILE) and not moved_into_place(history)


def at_staging_created(e, history, counts):
    return e.kind == "open" and is_staging(e.path) and size_of(e.path) == 0


def at_unpack_midway(e, history, counts):
    return e.kind == "read" and is_archive(e.path) and any(0 < s < len(NEW_CLIENT) for s in staging_sizes())


def unpacked_staging(kind, nth):
    """The nth open or read of the staging file once it holds the whole new
    client: its digest opens and reads it, the flush opens it with write
    access, and the rename opens it once more, in that order."""
    def at(e, history, counts):
        if e.kind != kind or not is_staging(e.path) or size_of(e.path) != len(NEW_CLIENT):
            return False
        counts[kind, "unpacked"] = counts.get((kind, "unpacked"), 0) + 1
        return counts[kind, "unpacked"] == nth
    at.__name__ = f"unpacked staging, {kind} {nth}"
    return at


def at_sweep_of_partial_staging(e, history, counts):
    # Only the sweep opens a staging file that is neither empty nor whole:
    # the one that the run killed before this one left half unpacked.
    return e.kind == "open" and is_staging(e.path) and 0 < size_of(e.path) < len(NEW_CLIENT)


def after_move(e, history, counts):
    return moved_into_place(history)


def at_client_image_open(e, history, counts):
    return e.kind == "open" and e.path == str(CLIENT_FILE) and moved_into_place(history)


class ServerHold:
    """Holds the answer to `path` after `offset` body bytes (None: before
    the head, the request unanswered)."""

    def __init__(self, path, body_of, offset):
        self.path = path
        self.body_of = body_of
        self.offset = offset

    def arm(self, server, root):
        body = self.body_of(root)
        offset = self.offset(body) if callable(self.offset) else self.offset
        self.reached = threading.Event()
        self.release = threading.Event()
        self.expected = offset

        def held(handler):
            if offset is not None:
                handler.send_response(200)
                handler.send_header("Content-Length", str(len(body)))
                handler.end_headers()
                handler.wfile.write(body[:offset])
                handler.wfile.flush()
            self.reached.set()
            self.release.wait(HOLD_LIMIT)
        server.rules[self.path] = held

    def wait(self):
        wait_until(self.reached.is_set, REACH_LIMIT, interval=0.02, what=f"the launcher to reach {self.path}")
        if self.path.endswith(".gz") and self.expected:
            # Written into the temporary archive, not only sent.
            wait_until(lambda: any(size_of(a) == self.expected for a in temp_archives()), REACH_LIMIT,
                       interval=0.02, what=f"{self.expected} archive bytes on disk")
        hard_kill(LAUNCHER_NAME)

    def disarm(self):
        self.release.set()


class GateHold:
    """Kills the launcher inside the first held open or read that `at` picks;
    `after`, when given, is a kill point that a run killed first must reach."""

    def __init__(self, at, after=None):
        self.at = at
        self.after = after

    def arm(self, server, root):
        self.fired = threading.Event()
        counts = {}

        def decide(e, history):
            if not self.fired.is_set() and self.at(e, history, counts):
                hard_kill(LAUNCHER_NAME)
                self.fired.set()
        self.gate = FileGate([APP_FOLDER, TEMP_FOLDER], decide)

    def wait(self):
        try:
            wait_until(self.fired.is_set, REACH_LIMIT, interval=0.02, what=f"the gate to hold at {self.at.__name__}")
        finally:
            self.gate.close()

    def disarm(self):
        self.gate.close()


class ClientProcessHold:
    """Kills the launcher once the client's process exists, while the
    launcher waits for it to become ready for input."""

    def arm(self, server, root):
        pass

    def wait(self):
        wait_until(lambda: wine_processes(CLIENT), REACH_LIMIT, interval=0.01, what="the client process")
        hard_kill(LAUNCHER_NAME)

    def disarm(self):
        pass


def resinfo(root):
    return BASE_URL_PREFIX + root.base_url()


def digest(root):
    return md5_text(NEW_CLIENT)


def archive(root):
    return NEW_ARCHIVE


DIGEST = CLIENT_DIGEST_PATH
ARCHIVE = CLIENT_ARCHIVE_PATH

# (kill point, how it is reached, only over an old client)
KILL_POINTS = [
    ("resource info: request sent, no answer", ServerHold(RESINFO, resinfo, None), False),
    ("resource info: head and half the body", ServerHold(RESINFO, resinfo, lambda b: len(b) // 2), False),
    ("digest: request sent, no answer", ServerHold(DIGEST, digest, None), False),
    ("digest: head and 16 of 32 digits", ServerHold(DIGEST, digest, 16), False),
    ("local digest of the old client", GateHold(at_local_digest), True),
    ("archive: request sent, no answer", ServerHold(ARCHIVE, archive, None), False),
    ("archive: head, no body", ServerHold(ARCHIVE, archive, 0), False),
    ("archive: a third written", ServerHold(ARCHIVE, archive, lambda b: len(b) // 3), False),
    ("archive: all but the last byte written", ServerHold(ARCHIVE, archive, lambda b: len(b) - 1), False),
    ("unpack: staging file created", GateHold(at_staging_created), False),
    ("unpack: part of the client written", GateHold(at_unpack_midway), False),
    ("sweep of the staging file that a kill mid-unpack left",
     GateHold(at_sweep_of_partial_staging, after=GateHold(at_unpack_midway)), False),
    ("unpacked: staging opened for its digest", GateHold(unpacked_staging("open", 1)), False),
    ("staging digest: half read", GateHold(unpacked_staging("read", len(NEW_CLIENT) // 2 // DIGEST_READ_BYTES + 1)),
     False),
    ("flush: staging opened for writing", GateHold(unpacked_staging("open", 2)), False),
    ("just before the move: staging opened to rename", GateHold(unpacked_staging("open", 3)), False),
    ("just after the move", GateHold(after_move), False),
    ("client start: image opened", GateHold(at_client_image_open), False),
    ("client process up, not yet ready", ClientProcessHold(), False),
]


class KillMatrix(unittest.TestCase):
    rows = []

    @classmethod
    def tearDownClass(cls):
        if not cls.rows:
            return
        headers = ("scenario", "kill point", "found after the kill", "the next run left")
        widths = [max(len(str(r[i])) for r in cls.rows + [headers]) for i in range(4)]
        line = lambda cells: " | ".join(str(c).ljust(w) for c, w in zip(cells, widths))
        print("\n" + line(headers))
        print("-+-".join("-" * w for w in widths))
        for row in cls.rows:
            print(line(row))

    def setUp(self):
        prepare_launcher_test(self)
        self.root.resinfo(resinfo(self.root))
        self.root.publish(CLIENT, NEW_CLIENT)
        self.addCleanup(hard_kill, CLIENT)
        self.addCleanup(hard_kill, LAUNCHER_NAME)
        for leftover in temp_archives():
            leftover.unlink()

    def client_starts(self):
        return [r for r in self.client_log.read_bytes().split(b"---\n") if r.strip()]

    def end_every_client(self):
        # A running client would make the next launcher bring it to the
        # front and leave without updating.
        clients = wine_processes(CLIENT)
        if clients:
            hard_kill(CLIENT)
            wait_gone(clients, 10)
        wait_until(lambda: self.probe.state()["client"] == 0, 10, what="the client window to go")

    def settle_after_kill(self, launcher):
        """Waits until the killed launcher is gone for Wine too (its window,
        and with it the start lock), and ends a client it had started."""
        launcher.kill()
        wait_gone(wine_processes(LAUNCHER_NAME), 10)
        wait_until(lambda: self.probe.state()["launcher"] == 0, 10, what="the launcher window to go")
        self.end_every_client()

    def kill_at(self, hold, first_run):
        """One killed run; returns what it left, as the table shows it."""
        server = PythonServer(self.root)
        try:
            hold.arm(server, self.root)
            launcher = Launcher(self.client_log)
            try:
                hold.wait()
            finally:
                hold.disarm()
                self.settle_after_kill(launcher)
        finally:
            server.close()
        sizes = ", ".join(f"{n} {size_of(APP_FOLDER / n)} B" for n in app_leftovers())
        found = describe_client(first_run)
        found += f"; staging: {sizes}" if sizes else ""
        found += f"; {len(temp_archives())} archive(s) in temp" if temp_archives() else ""
        return found

    def next_run(self, killed_archives):
        server = PythonServer(self.root)
        launcher = Launcher(self.client_log)
        try:
            code = launcher.wait(RUN_LIMIT)
        except AssertionError as error:
            raise AssertionError(f"{error}; the launcher as the player sees it: {self.probe.state()}; "
                                 f"requests: {server.paths()}") from None
        finally:
            launcher.kill()
            server.close()
        left = (f"{describe_client(first_run=True)}, "
                f"{'started' if self.probe.state()['client'] else 'NOT STARTED'}; "
                f"folder: {' '.join(sorted(os.listdir(APP_FOLDER)))}; "
                f"{len(temp_archives())} archive(s) in temp")
        self.assertEqual(code, 0)
        self.assertEqual(CLIENT_FILE.read_bytes(), NEW_CLIENT, left)
        self.assertEqual(self.probe.state()["client"], 1, left)
        self.assertEqual(app_leftovers(), [], left)
        # The next run deletes its own archive and leaves the killed run's.
        self.assertEqual(temp_archives(), killed_archives, left)
        end_clients(self.probe)
        return left

    def run_matrix(self, first_run):
        scenario = "first run" if first_run else "over old client"
        for name, hold, only_over_old in KILL_POINTS:
            if first_run and only_over_old:
                continue
            with self.subTest(scenario=scenario, point=name):
                self.end_every_client()
                reset_app_folder({} if first_run else {CLIENT: OLD_CLIENT})
                self.client_log.write_bytes(b"")
                if getattr(hold, "after", None):
                    self.kill_at(hold.after, first_run)
                found = self.kill_at(hold, first_run)
                allowed = {"no client" if first_run else "old client", "new client"}
                self.assertIn(found.split(";")[0], allowed, found)
                starts_before = len(self.client_starts())
                killed_archives = temp_archives()
                left = self.next_run(killed_archives)
                self.assertEqual(len(self.client_starts()), starts_before + 1)
                self.rows.append((scenario, name, found, left))
                # A killed run's archives may be deleted by anyone.
                for leftover in killed_archives:
                    leftover.unlink()

    def test_first_run_killed_anywhere(self):
        self.run_matrix(first_run=True)

    def test_update_over_old_client_killed_anywhere(self):
        self.run_matrix(first_run=False)


if __name__ == "__main__":
    unittest.main(verbosity=2)

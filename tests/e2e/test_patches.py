"""Launchers built to apply patches, against a web root that publishes the
patch from the installed client beside the archive: the update by patch,
and every way a patch can fail, each followed by the archive in the same
run without a box. Patches are written here in the launcher's patch forms
(one frame of one record: the shared stretch as byte-wise differences,
then the rest), with the differences as they are (KVPATCH2) or as zero
runs (KVPATCH3, the bytes after the runs with them or after the extra
bytes), or with a stretch of x86-64 code's address fields relabelled
(KVPATCH4)."""

import os
import random
import struct
import threading
import unittest
import zlib

from published import BASE_URL_PREFIX, CLIENT, RESINFO, statement_name
from harness import (APP_FOLDER, LAUNCHER, PROGRAM_FILES, RESTART_ADVICE, STAND_IN_CLIENT, WINDOW_TITLE,
                     LauncherTestCase, PythonServer, end_clients, end_clients_if_any, hard_kill, leftover_temp_files,
                     md5_text, reset_app_folder, TraceLines, wait_gone, wait_until, wine_processes)
from statements import RELEASE_KEY, statement

PATCH_LAUNCHER = os.environ["KUVARO_PATCH_LAUNCHER"]
SIGNED_PATCH_LAUNCHER = os.environ["KUVARO_SIGNED_PATCH_LAUNCHER"]
RUN_LIMIT = 90
CLIENT_PATH = "/files/" + CLIENT

# Runnable clients all: bytes after the last section of a program are not loaded.
OLD_CLIENT = STAND_IN_CLIENT + b"\0old release"
NEW_CLIENT = STAND_IN_CLIENT + b"\0new release, a little longer"
PATCH = CLIENT_PATH + ".from-" + md5_text(OLD_CLIENT).decode() + ".kpatch"
INVALID_SIGNATURE_BOX = b"kuvaro.exe invalid signature\r\n\r\n" + RESTART_ADVICE
# A held answer never waits longer than this for the kill.
HOLD_LIMIT = 30
REACH_LIMIT = 20


def varint(n):
    out = bytearray()
    while True:
        byte, n = n & 0x7F, n >> 7
        if not n:
            out.append(byte)
            return bytes(out)
        out.append(byte | 0x80)


# The forms of a frame's differences: as they are, as zero runs, and as
# zero runs whose bytes follow the extra bytes.
PLAIN, RUNS, RUNS_APART = 0, 1, 2


def zero_runs(differences):
    """(zeros, one byte not zero) pairs, the last without its byte where the
    differences end in zeros: the pairs together, and apart as the run
    lengths and the bytes after them."""
    together, lengths, after, zeros = bytearray(), bytearray(), bytearray(), 0
    for byte in differences:
        if byte == 0:
            zeros += 1
            continue
        together += varint(zeros) + bytes([byte])
        lengths += varint(zeros)
        after.append(byte)
        zeros = 0
    if zeros:
        together += varint(zeros)
        lengths += varint(zeros)
    return bytes(together), bytes(lengths), bytes(after)


def make_patch(old, new, old_size=None, result_size=None, runs=False, form=None):
    """The patch from `old` to `new`; the header's sizes may be set apart;
    `runs` writes the differences as zero runs (`form` names the form)."""
    form = (RUNS if runs else PLAIN) if form is None else form
    common = min(len(old), len(new))
    extra = new[common:]
    differences = bytes((n - o) & 0xFF for o, n in zip(old[:common], new[:common]))
    if form == RUNS:
        differences = zero_runs(differences)[0]
    if form == RUNS_APART:
        _, differences, after = zero_runs(differences)
        extra += after
    header = struct.pack("<QQ", len(old) if old_size is None else old_size,
                         len(new) if result_size is None else result_size)
    # One frame: its controls, extra bytes and differences, each stream
    # compressed apart and ended.
    parts = [zlib.compress(part, 9) for part in (varint(0) + varint(common) + varint(len(new) - common),
                                                  extra, differences)]
    return ((b"KVPATCH3" if form != PLAIN else b"KVPATCH2") + header + (varint(form) if form != PLAIN else b"")
            + b"".join(varint(len(part)) for part in parts) + b"".join(parts))


def le32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def zigzag(value):
    return (-value - 1) * 2 + 1 if value < 0 else value * 2


# A client whose last bytes (not loaded, as above) are x86-64 code with two
# address fields: a call and a RIP-relative lea, then ret. A patch of the
# address-aware form (KVPATCH4) declares them a code range, loaded at CODE_RVA.
CODE_RVA = 0x300000
CODE = b"\xe8" + le32(0x1234) + b"\x48\x8d\x05" + le32(-0x40) + b"\xc3"
CODE_AT = len(STAND_IN_CLIENT) + 1
CODE_CLIENT = STAND_IN_CLIENT + b"\0" + CODE
# Each field: where it lies in the client, and where its instruction ends.
CODE_FIELDS = [(CODE_AT + 1, CODE_RVA + 5), (CODE_AT + 8, CODE_RVA + 12)]


def labelled_patch(old, new, table=b"\0"):
    """The patch from `old` to `new` (CODE_CLIENT) in the address-aware form:
    no code range in the old file, the code range of CODE in the new one, and
    the label table `table` (its count, then its labels, then their shifts; by
    default none, so that each label is its target's address)."""
    labelled = bytearray(new)
    for at, end in CODE_FIELDS:
        labelled[at:at + 4] = le32(end + struct.unpack("<i", new[at:at + 4])[0])
    # The decoder's version, no old code range, one new one, no address table.
    block = (varint(1) + varint(0) + varint(1) + varint(CODE_AT) + varint(len(CODE)) + varint(CODE_RVA) + varint(0)
             + table)
    packed = zlib.compress(block, 9)
    frames = make_patch(old, bytes(labelled), runs=True)
    return b"KVPATCH4" + frames[8:24] + varint(len(packed)) + packed + frames[24:]


def damaged_block(patch):
    """The patch with bytes inside its transform block (after the header and
    the block's one-byte length) changed."""
    start = 24 + 1 + 2
    return patch[:start] + bytes(b ^ 0x5A for b in patch[start:start + 6]) + patch[start + 6:]


def garbled(data):
    middle = len(data) // 2
    return data[:middle] + bytes(b ^ 0x5A for b in data[middle:middle + 16]) + data[middle + 16:]


class Patches(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.addCleanup(end_clients_if_any, self.probe)
        self.server = self.serve(PythonServer)
        self.trace = TraceLines()
        self.addCleanup(self.trace.close)
        self.longMessage = True

    def publish(self, patch, client=NEW_CLIENT, digest=None, archive_content=None, release=None):
        self.root.resinfo(BASE_URL_PREFIX + self.root.base_url())
        self.root.publish(CLIENT, archive_content or client, digest=digest)
        patch_file = self.root.path / PATCH.lstrip("/")
        if patch is None:
            patch_file.unlink(missing_ok=True)
        else:
            patch_file.write_bytes(patch)
        if release is not None:
            self.root.write(RESINFO + ".sig", statement(RELEASE_KEY, RESINFO,
                                                        (self.root.path / RESINFO.lstrip("/")).read_bytes(), release))
            self.root.write(CLIENT_PATH + ".sig", statement(RELEASE_KEY, CLIENT, client, release))

    def run_to_the_client(self, program):
        """One run that ends with the client started; the paths it asked for."""
        before = len(self.server.paths())
        self.trace.lines.clear()
        self.assertEqual(self.launch(program=program).wait(RUN_LIMIT), 0, self.trace.lines)
        self.assertEqual(self.probe.state()["client"], 1)
        end_clients(self.probe)
        # Its window closed, a client may still be ending with its program
        # file mapped; the next run's move over that file must not meet it.
        wait_gone(wine_processes(CLIENT), 20)
        return self.server.paths()[before:]

    def test_an_update_by_patch_fetches_no_archive(self):
        for form in (PLAIN, RUNS, RUNS_APART):
            with self.subTest(form=form):
                reset_app_folder({CLIENT: OLD_CLIENT})
                self.publish(make_patch(OLD_CLIENT, NEW_CLIENT, form=form))
                self.assertEqual(self.run_to_the_client(PATCH_LAUNCHER), [RESINFO, CLIENT_PATH + ".md5", PATCH])
                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), NEW_CLIENT)
                self.assertEqual(leftover_temp_files(), [])
                # Current now: nothing more is fetched.
                self.assertEqual(self.run_to_the_client(PATCH_LAUNCHER), [RESINFO, CLIENT_PATH + ".md5"])

    def test_without_patches_built_the_requests_stay_as_they_were(self):
        reset_app_folder({CLIENT: OLD_CLIENT})
        self.publish(make_patch(OLD_CLIENT, NEW_CLIENT))
        self.assertEqual(self.run_to_the_client(LAUNCHER), [RESINFO, CLIENT_PATH + ".md5", CLIENT_PATH + ".gz"])
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), NEW_CLIENT)

    def test_a_first_install_asks_for_no_patch(self):
        reset_app_folder()
        self.publish(make_patch(OLD_CLIENT, NEW_CLIENT))
        self.assertEqual(self.run_to_the_client(PATCH_LAUNCHER), [RESINFO, CLIENT_PATH + ".md5", CLIENT_PATH + ".gz"])
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), NEW_CLIENT)

    def test_an_unusable_patch_is_followed_by_the_archive_at_once(self):
        good = make_patch(OLD_CLIENT, NEW_CLIENT)
        cases = [
            ("missing", None),
            ("damaged", garbled(good)),
            ("cut short", good[: len(good) // 2]),
            ("not a patch", b"<html>moved</html>"),
            ("yields another file", make_patch(OLD_CLIENT, NEW_CLIENT[:-3] + b"BAD")),
            ("for an old file of another length", make_patch(OLD_CLIENT, NEW_CLIENT, old_size=len(OLD_CLIENT) + 1)),
            ("declares more than it writes", make_patch(OLD_CLIENT, NEW_CLIENT, result_size=len(NEW_CLIENT) + 1)),
            # Sound in its form, and a result that is not the published file:
            # only the digest of what was written tells.
            ("zero runs, yields another file", make_patch(OLD_CLIENT, NEW_CLIENT[:-3] + b"BAD", runs=True)),
            ("zero runs, damaged", garbled(make_patch(OLD_CLIENT, NEW_CLIENT, runs=True))),
            ("zero runs under the plain form's magic",
             b"KVPATCH2" + make_patch(OLD_CLIENT, NEW_CLIENT, runs=True)[8:]),
            ("run bytes apart, yields another file", make_patch(OLD_CLIENT, NEW_CLIENT[:-3] + b"BAD", form=RUNS_APART)),
            # The frame's form read as the runs with their bytes: the run
            # lengths then stand for bytes, and the extra bytes are too many.
            ("run bytes apart under the form of runs with their bytes",
             make_patch(OLD_CLIENT, NEW_CLIENT, form=RUNS_APART).replace(
                 b"KVPATCH3" + struct.pack("<QQ", len(OLD_CLIENT), len(NEW_CLIENT)) + varint(RUNS_APART),
                 b"KVPATCH3" + struct.pack("<QQ", len(OLD_CLIENT), len(NEW_CLIENT)) + varint(RUNS), 1)),
        ]
        for what, patch in cases:
            with self.subTest(patch=what):
                reset_app_folder({CLIENT: OLD_CLIENT})
                self.publish(patch)
                self.assertEqual(self.run_to_the_client(PATCH_LAUNCHER),
                                 [RESINFO, CLIENT_PATH + ".md5", PATCH, CLIENT_PATH + ".gz"])
                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), NEW_CLIENT)
                self.assertEqual(leftover_temp_files(), [])

    def test_an_address_aware_patch_yields_the_program_and_a_wrong_one_the_archive(self):
        first_label = CODE_FIELDS[0][1] + 0x1234
        cases = [
            # (what, the patch, then the archive)
            ("sound", labelled_patch(OLD_CLIENT, CODE_CLIENT), []),
            # Sound in its form: only the digest of what was written tells.
            ("a label table that shifts a label by one",
             labelled_patch(OLD_CLIENT, CODE_CLIENT, varint(1) + varint(first_label) + varint(zigzag(1))),
             [CLIENT_PATH + ".gz"]),
            ("a label table whose labels do not rise",
             labelled_patch(OLD_CLIENT, CODE_CLIENT, varint(2) + varint(first_label) + varint(0) + varint(0) + varint(0)),
             [CLIENT_PATH + ".gz"]),
            ("a damaged transform block", damaged_block(labelled_patch(OLD_CLIENT, CODE_CLIENT)),
             [CLIENT_PATH + ".gz"]),
        ]
        for what, patch, archive in cases:
            with self.subTest(patch=what):
                reset_app_folder({CLIENT: OLD_CLIENT})
                self.publish(patch, client=CODE_CLIENT)
                self.assertEqual(self.run_to_the_client(PATCH_LAUNCHER),
                                 [RESINFO, CLIENT_PATH + ".md5", PATCH] + archive)
                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), CODE_CLIENT)
                self.assertEqual(leftover_temp_files(), [])
        # A keyed launcher: the statement's size and digest as well.
        signed_run = [RESINFO, RESINFO + ".sig", CLIENT_PATH + ".md5", CLIENT_PATH + ".sig", PATCH]
        for release, (what, patch, archive) in enumerate(cases[:2], start=20):
            with self.subTest(patch=what, keyed=True):
                reset_app_folder({CLIENT: OLD_CLIENT})
                self.publish(patch, client=CODE_CLIENT, release=release)
                self.assertEqual(self.run_to_the_client(SIGNED_PATCH_LAUNCHER), signed_run + archive)
                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), CODE_CLIENT)
                self.assertEqual(leftover_temp_files(), [])

    def test_a_keyed_launcher_installs_only_the_signed_result(self):
        signed_run = [RESINFO, RESINFO + ".sig", CLIENT_PATH + ".md5", CLIENT_PATH + ".sig"]
        swapped = NEW_CLIENT[:-3] + b"BAD"  # same length, other bytes
        cases = [
            # (what, the patch, then the archive)
            ("the signed file", make_patch(OLD_CLIENT, NEW_CLIENT), []),
            ("another file", make_patch(OLD_CLIENT, swapped), [CLIENT_PATH + ".gz"]),
            ("another file, zero runs", make_patch(OLD_CLIENT, swapped, runs=True), [CLIENT_PATH + ".gz"]),
            ("a longer file than signed", make_patch(OLD_CLIENT, NEW_CLIENT + b"more"), [CLIENT_PATH + ".gz"]),
        ]
        for release, (what, patch, archive) in enumerate(cases, start=2):
            with self.subTest(patch=what):
                reset_app_folder({CLIENT: OLD_CLIENT})
                self.publish(patch, release=release)
                self.assertEqual(self.run_to_the_client(SIGNED_PATCH_LAUNCHER), signed_run + [PATCH] + archive)
                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), NEW_CLIENT)
                self.assertEqual((APP_FOLDER / statement_name(CLIENT)).read_bytes(),
                                 (self.root.path / CLIENT_PATH.lstrip("/")).with_suffix(".exe.sig").read_bytes())
                self.assertEqual(leftover_temp_files(), [])

    def test_a_keyed_launcher_refuses_a_patch_and_an_archive_of_another_file(self):
        # The digest text names the other file too: only the statement tells.
        swapped = NEW_CLIENT[:-3] + b"BAD"
        reset_app_folder({CLIENT: OLD_CLIENT})
        self.client_log.write_bytes(b"")
        self.publish(make_patch(OLD_CLIENT, swapped), digest=md5_text(swapped), archive_content=swapped, release=5)
        # The statement signs NEW_CLIENT, the rest serves the swapped file.
        self.root.write(CLIENT_PATH + ".sig", statement(RELEASE_KEY, CLIENT, NEW_CLIENT, 5))
        before = len(self.server.paths())
        self.trace.lines.clear()
        launcher = self.launch(program=SIGNED_PATCH_LAUNCHER)
        try:
            state = self.wait_for_box(launcher, RUN_LIMIT)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; the trace: {self.trace.lines}") from None
        self.assertEqual(state["box_text"], INVALID_SIGNATURE_BOX)
        self.assertEqual(state["box_caption"], WINDOW_TITLE)
        self.close_after_box(launcher)
        self.assertEqual(self.server.paths()[before:],
                         [RESINFO, RESINFO + ".sig", CLIENT_PATH + ".md5", CLIENT_PATH + ".sig", PATCH,
                          CLIENT_PATH + ".gz"])
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
        self.assertEqual(leftover_temp_files(), [])
        self.assertEqual(self.client_log.read_bytes(), b"")

    def test_a_launcher_killed_while_it_applies_a_patch_leaves_a_sound_client(self):
        # Old and new differ all through their tails, so that the first half
        # of the patch already writes into the staging file.
        old = STAND_IN_CLIENT + random.Random(1).randbytes(96 * 1024)
        new = STAND_IN_CLIENT + random.Random(2).randbytes(96 * 1024)
        patch_path = CLIENT_PATH + ".from-" + md5_text(old).decode() + ".kpatch"
        patch = make_patch(old, new)
        reset_app_folder({CLIENT: old})
        self.root.resinfo(BASE_URL_PREFIX + self.root.base_url())
        self.root.publish(CLIENT, new)
        self.root.write(patch_path, patch)
        reached, release = threading.Event(), threading.Event()

        def held(handler):
            handler.send_response(200)
            handler.send_header("Content-Length", str(len(patch)))
            handler.end_headers()
            handler.wfile.write(patch[:len(patch) // 2])
            handler.wfile.flush()
            reached.set()
            release.wait(HOLD_LIMIT)
        self.server.rules[patch_path] = held
        self.addCleanup(release.set)
        name = os.path.basename(PATCH_LAUNCHER)
        self.addCleanup(hard_kill, name)
        launcher = self.launch(program=PATCH_LAUNCHER)

        def staging_written():
            return any(p.name not in PROGRAM_FILES and p.stat().st_size > 0 for p in APP_FOLDER.iterdir())
        wait_until(reached.is_set, REACH_LIMIT, interval=0.02, what="the launcher to fetch the patch")
        wait_until(staging_written, REACH_LIMIT, interval=0.02, what="the patch applied into the staging file")
        wait_gone(hard_kill(name), 10)
        launcher.kill()
        release.set()
        del self.server.rules[patch_path]
        # Killed before the move: the installed client is still the old one.
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), old)
        # What a killed run leaves in the temporary folder is its own to
        # delete: the next run leaves it, as after any kill.
        killed_archives = [p for p in leftover_temp_files() if p.parent != APP_FOLDER]

        paths = self.run_to_the_client(PATCH_LAUNCHER)
        self.assertEqual(paths, [RESINFO, CLIENT_PATH + ".md5", patch_path])
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), new)
        self.assertEqual(leftover_temp_files(), killed_archives)
        for leftover in killed_archives:
            leftover.unlink()


if __name__ == "__main__":
    unittest.main()

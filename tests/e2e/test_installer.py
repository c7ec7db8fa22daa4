"""The players' setup program under Wine: a silent install into the user's
profile, the installed launcher at work, an install over an older one, the
uninstaller, and the signatures of everything a player is handed.

Installing changes the registry, the Start menu and the desktop, so the
module works in a copy of the run's Wine prefix with a wineserver of its
own; where the machine allows, in a network of its own too, so that its
launchers' traces reach no other test's listener. Both setups are signed with a throw-away self-signed certificate by
scripts/sign: the older one from a PFX with the password in an environment
variable, the newer one from a PEM pair with the password in a file.

Environment (set by the ctest entry), besides the harness's own:
  KUVARO_NEWER_LAUNCHER  a launcher different from KUVARO_LAUNCHER, packed
                         into the newer setup
"""

import os
import pathlib
import shutil
import struct
import subprocess
import tempfile
import unittest

from published import (BASE_URL_PREFIX, CLIENT, LAUNCHER_FILE, RESINFO, STAGING_PREFIX, STAGING_SUFFIX, is_staging_name,
                       staging_name, statement_name)
from harness import (DEFAULT_LOCAL_APPDATA, STAND_IN_CLIENT, LAUNCHER, Probe, PythonServer, WebRoot, end_clients,
                     set_local_appdata, private_prefix_copy, wait_until, windows_path, wine_processes_where)
from statements import RELEASE_KEY, statement

ROOT = pathlib.Path(__file__).resolve().parents[2]
NEWER_LAUNCHER = os.environ["KUVARO_NEWER_LAUNCHER"]
# Launchers that keep themselves current, with the test release key: one a
# setup packs, and the one published before it.
SETUP_LAUNCHER = pathlib.Path(os.environ["KUVARO_SETUP_LAUNCHER"]).read_bytes()
PREVIOUS_LAUNCHER = pathlib.Path(os.environ["KUVARO_PREVIOUS_LAUNCHER"]).read_bytes()
LAUNCHER_ICON = os.environ["KUVARO_LAUNCHER_ICON"]
PROFILE_WIN = "C:\\users\\root"
DEFAULT_FOLDER_WIN = PROFILE_WIN + "\\AppData\\Local\\Programs\\Kuvaro"
UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kuvaro"
JAPANESE = {"LC_ALL": "ja_JP.UTF-8"}
# What the setup and the uninstaller answer when the launcher or the client runs.
EXIT_IN_USE = 2
RUN_LIMIT = 120
KEY_PASSWORD = "throw-away pass phrase"


class Work:
    """The module's scratch folder, its prefix and its two signed setups;
    own_server: the module started the prefix's wineserver itself."""
    folder = None
    prefix = None
    own_server = False


def run(command, env=None, timeout=RUN_LIMIT, **kwargs):
    return subprocess.run(command, env={**os.environ, **(env or {})}, timeout=timeout,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kwargs)


def run_silent(command, env=None):
    """A Windows program that shows nothing (a silent setup, reg): as IT runs
    them, without a desktop, so that only the tests of windows use the display."""
    return run(command, env={**(env or {}), "DISPLAY": ""})


def unix_path(windows):
    """The file inside the module's prefix that a C:\\ path names."""
    assert windows[:3].upper() == "C:\\", windows
    return Work.prefix / "drive_c" / windows[3:].replace("\\", "/")


def make_prefix_copy(folder):
    # A player's desktop is part of the profile: the copy's is its own.
    return private_prefix_copy(folder / "prefix")


def make_certificate(folder):
    env = {**os.environ, "KUVARO_TEST_KEY_PASSWORD": KEY_PASSWORD}
    key, cert, pfx = folder / "key.pem", folder / "cert.pem", folder / "cert.pfx"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-days", "2",
                    "-subj", "/CN=Kuvaro Test Signing", "-keyout", str(key), "-out", str(cert),
                    "-passout", "env:KUVARO_TEST_KEY_PASSWORD"], env=env, check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-in", str(cert), "-inkey", str(key),
                    "-passin", "env:KUVARO_TEST_KEY_PASSWORD", "-passout", "env:KUVARO_TEST_KEY_PASSWORD",
                    "-out", str(pfx)], env=env, check=True, capture_output=True)
    password_file = folder / "key-password"
    password_file.write_text(KEY_PASSWORD)
    return key, cert, pfx, password_file


def signed_setup(name, launcher, version, credentials, env=None):
    """scripts/sign on a copy of `launcher`: (the signed launcher, the signed setup)."""
    folder = Work.folder / name
    folder.mkdir()
    copy = folder / pathlib.Path(launcher).name
    shutil.copyfile(launcher, copy)
    setup = folder / "kuvaro-setup.exe"
    result = run([str(ROOT / "scripts/sign"), *credentials, "--launcher", str(copy), "--setup", str(setup),
                  "--version", version], env=env)
    assert result.returncode == 0, result.stdout.decode(errors="replace")
    return copy, setup


def setUpModule():
    Work.folder = pathlib.Path(tempfile.mkdtemp(prefix="kuvaro-installer-"))
    try:
        # Run apart (scripts/wine-exec), the test has a prefix copy and a
        # wineserver of its own already, in a network of its own.
        apart = os.environ.get("KUVARO_OWN_PREFIX") == "1"
        Work.prefix = pathlib.Path(os.environ["WINEPREFIX"]) if apart else make_prefix_copy(Work.folder)
        key, cert, pfx, password_file = make_certificate(Work.folder)
        Work.cert, Work.pfx = cert, pfx
        Work.older_launcher, Work.older_setup = signed_setup(
            "older", LAUNCHER, "1.0", ["--pkcs12", str(pfx), "--password-env", "KUVARO_TEST_KEY_PASSWORD"],
            env={"KUVARO_TEST_KEY_PASSWORD": KEY_PASSWORD})
        Work.newer_launcher, Work.newer_setup = signed_setup(
            "newer", NEWER_LAUNCHER, "1.1", ["--cert", str(cert), "--key", str(key), "--password-file",
                                             str(password_file)])
        os.environ["WINEPREFIX"] = str(Work.prefix)
        # Shortcuts would otherwise become Linux menu entries.
        os.environ["WINEDLLOVERRIDES"] = os.environ.get("WINEDLLOVERRIDES", "") + ";winemenubuilder.exe="
        if not apart:
            subprocess.run(["wineserver", "-p"], check=True)
            Work.own_server = True
            # Wine's own services start here, not inside a test whose output they would keep open.
            subprocess.run(["wine", "cmd", "/c", "exit"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=RUN_LIMIT)
        # The copy is taken while launcher tests use the run's prefix, one of
        # which may have moved the profile's folder for a while.
        set_local_appdata(DEFAULT_LOCAL_APPDATA)
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    if Work.own_server:
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL, timeout=30)
    shutil.rmtree(Work.folder, ignore_errors=True)


def read_shortcut(path, codepage):
    """(target, working folder, icon location, icon index) of a .lnk file (MS-SHLLINK)."""
    data = path.read_bytes()
    flags, = struct.unpack_from("<I", data, 0x14)
    icon_index, = struct.unpack_from("<i", data, 0x38)
    offset = 0x4C
    if flags & 0x01:  # HasLinkTargetIDList
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    target = None
    if flags & 0x02:  # HasLinkInfo
        size, header_size, info_flags, _, base_offset = struct.unpack_from("<5I", data, offset)
        if info_flags & 0x01:  # VolumeIDAndLocalBasePath
            if header_size >= 0x24:
                unicode_offset, = struct.unpack_from("<I", data, offset + 0x1C)
                start = offset + unicode_offset
                end = data.index(b"\0\0", start)
                end += (end - start) % 2
                target = data[start:end].decode("utf-16-le")
            else:
                start = offset + base_offset
                target = data[start:data.index(b"\0", start)].decode(codepage)
        offset += size
    strings = {}
    unicode = flags & 0x80
    for bit, name in ((0x04, "name"), (0x08, "relative"), (0x10, "folder"), (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count, = struct.unpack_from("<H", data, offset)
            offset += 2
            length = count * 2 if unicode else count
            raw = data[offset:offset + length]
            # Wine counts the terminating NUL in.
            strings[name] = (raw.decode("utf-16-le") if unicode else raw.decode(codepage)).rstrip("\0")
            offset += length
    return target, strings.get("folder"), strings.get("icon"), icon_index


def reg_query(key, env=None, codepage="ascii"):
    """The values of a registry key as `wine reg query` prints them, or None."""
    result = run_silent(["wine", "reg", "query", key], env=env)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.decode(codepage).splitlines():
        parts = line.strip().split("    ")
        if len(parts) == 3:
            name, kind, value = parts
            values[name] = int(value, 16) if kind == "REG_DWORD" else value
        elif len(parts) == 2 and parts[1] in ("REG_SZ", "REG_EXPAND_SZ"):
            values[parts[0]] = ""
    return values


def files_outside_profile():
    drive = Work.prefix / "drive_c"
    found = {}
    for folder, dirs, files in os.walk(drive):
        if pathlib.Path(folder) == drive / "users":
            dirs.remove("root")
        for name in files + dirs:
            path = pathlib.Path(folder, name)
            info = path.lstat()
            found[str(path.relative_to(drive))] = (info.st_size, info.st_mtime_ns)
    return found


def machine_software_registry():
    """HKLM\\Software, where a machine-wide install would write (the rest of
    HKLM holds Wine's own hardware keys, which change as it runs)."""
    out = Work.folder / "machine.reg"
    result = run_silent(["wine", "reg", "export", "HKLM\\Software", windows_path(out), "/y"])
    assert result.returncode == 0, result.stdout
    return out.read_bytes()


def uninstaller_copies():
    """Running copies of the uninstaller in this module's prefix: it hands its
    work to a copy of itself in the temporary folder and ends at once."""
    found = []
    for proc in pathlib.Path("/proc").iterdir():
        try:
            command = (proc / "cmdline").read_bytes()
            environment = (proc / "environ").read_bytes()
        except OSError:
            continue
        if b"\\~nsu" in command and b"WINEPREFIX=" + bytes(Work.prefix) + b"\0" in environment:
            found.append(proc.name)
    return found


class InstallerScenario(unittest.TestCase):
    def setUp(self):
        self.local = unix_path(PROFILE_WIN + "\\AppData\\Local")
        self.app_folder = self.local / "Q-ORB/kuvaro/app"
        self.start_menu = unix_path(PROFILE_WIN + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs")
        self.shortcuts = [self.start_menu / "Kuvaro.lnk", unix_path(PROFILE_WIN + "\\Desktop\\Kuvaro.lnk")]
        self.remove_every_trace()
        self.processes = []
        self.addCleanup(self.end_processes)

    def remove_every_trace(self):
        run_silent(["wine", "reg", "delete", UNINSTALL_KEY, "/f"])
        for folder in (self.local / "Programs", self.local / "Q-ORB", unix_path(PROFILE_WIN + "\\ゲーム フォルダ")):
            shutil.rmtree(folder, ignore_errors=True)
        for shortcut in self.shortcuts:
            shortcut.unlink(missing_ok=True)

    def end_processes(self):
        for process in self.processes:
            try:
                os.killpg(process.pid, 9)
            except ProcessLookupError:
                pass
            process.wait(10)

    def start(self, command, env=None, **kwargs):
        process = subprocess.Popen(command, env={**os.environ, **(env or {})}, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, process_group=0, **kwargs)
        self.processes.append(process)
        return process

    def install(self, setup, *arguments, env=None):
        result = run_silent(["wine", str(setup), "/S", *arguments], env=env)
        self.assertEqual(result.returncode, 0, result.stdout)

    def install_older_with_a_client(self):
        """The older setup installed, and a client updated into place since."""
        self.install(Work.older_setup)
        self.app_folder.mkdir(parents=True)
        (self.app_folder / CLIENT).write_bytes(STAND_IN_CLIENT)

    def uninstall_quietly(self, *switches, env=None, codepage="ascii"):
        """Runs the entry's QuietUninstallString as IT tooling would, and waits
        for the uninstaller's own copy to finish."""
        quiet = reg_query(UNINSTALL_KEY, env=env, codepage=codepage)["QuietUninstallString"]
        program, _, arguments = quiet[1:].partition('" ')
        result = run_silent(["wine", program, *arguments.split(), *switches], env=env)
        self.assertEqual(result.returncode, 0, result.stdout)
        # The copy may not run yet when the program started here has ended:
        # it has begun once it is seen, or once the uninstall entry it
        # removes is gone.
        wait_until(lambda: uninstaller_copies() or reg_query(UNINSTALL_KEY, env=env, codepage=codepage) is None,
                   RUN_LIMIT, what="the uninstaller's copy to begin")
        wait_until(lambda: not uninstaller_copies(), RUN_LIMIT, what="the uninstaller to finish")

    def assert_signed(self, program, cert=None):
        plain = run(["osslsigncode", "verify", "-in", str(program)])
        output = plain.stdout.decode(errors="replace")
        # Only the root is unknown: the signature itself covers the file as it is.
        self.assertNotEqual(plain.returncode, 0, output)
        self.assertIn("self-signed certificate", output)
        current = [line.split(":")[1].strip() for line in output.splitlines() if line.startswith("Current message digest")]
        calculated = [line.split(":")[1].strip() for line in output.splitlines()
                      if line.startswith("Calculated message digest")]
        self.assertEqual(len(current), 1, output)
        self.assertEqual(current, calculated)
        self.assertIn("Subject: /CN=Kuvaro Test Signing", output)
        trusted = run(["osslsigncode", "verify", "-CAfile", str(cert or Work.cert), "-in", str(program)])
        self.assertEqual(trusted.returncode, 0, trusted.stdout)

    def assert_installed(self, folder_win, launcher, codepage="ascii"):
        installed = folder_win + "\\kuvaro-launcher.exe"
        self.assertEqual(unix_path(installed).read_bytes(), pathlib.Path(launcher).read_bytes())
        for shortcut in self.shortcuts:
            with self.subTest(shortcut=shortcut.name, folder=shortcut.parent.name):
                target, folder, icon, index = read_shortcut(shortcut, codepage)
                self.assertEqual((target, folder, icon, index), (installed, folder_win, installed, 0))

    def assert_removed(self, folder_win):
        self.assertFalse(unix_path(folder_win).exists())
        for shortcut in self.shortcuts:
            self.assertFalse(shortcut.exists(), shortcut)
        self.assertIsNone(reg_query(UNINSTALL_KEY))

    def test_silent_install_puts_everything_in_the_profile(self):
        files_before, machine_before = files_outside_profile(), machine_software_registry()
        self.install(Work.older_setup)
        self.assert_installed(DEFAULT_FOLDER_WIN, Work.older_launcher)
        uninstaller = DEFAULT_FOLDER_WIN + "\\uninstall.exe"
        entry = reg_query(UNINSTALL_KEY)
        size_kib = entry.pop("EstimatedSize")
        launcher_kib = len(Work.older_launcher.read_bytes()) // 1024
        self.assertTrue(launcher_kib <= size_kib <= launcher_kib + 1024, size_kib)
        self.assertEqual(entry, {
            "DisplayName": "Kuvaro",
            "DisplayIcon": DEFAULT_FOLDER_WIN + "\\kuvaro-launcher.exe,0",
            "DisplayVersion": "1.0",
            "Publisher": "Q-ORB",
            "InstallLocation": DEFAULT_FOLDER_WIN,
            "UninstallString": f'"{uninstaller}"',
            "QuietUninstallString": f'"{uninstaller}" /S',
            "NoModify": 1,
            "NoRepair": 1,
        })
        self.assert_signed(unix_path(uninstaller))
        self.assertEqual(files_outside_profile(), files_before)
        self.assertEqual(machine_software_registry(), machine_before)

    def test_every_signed_program_verifies_and_a_changed_byte_does_not(self):
        for program in (Work.older_launcher, Work.older_setup, Work.newer_launcher, Work.newer_setup):
            with self.subTest(program=str(program.relative_to(Work.folder))):
                self.assert_signed(program)
        # The launcher that every launcher test runs, signed by the build.
        built = pathlib.Path(LAUNCHER)
        self.assert_signed(built, cert=built.parent / "test-signing/cert.pem")
        changed = Work.folder / "changed.exe"
        data = bytearray(Work.older_setup.read_bytes())
        data[len(data) // 2] ^= 0xFF
        changed.write_bytes(bytes(data))
        result = run(["osslsigncode", "verify", "-CAfile", str(Work.cert), "-in", str(changed)])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(b"MISMATCH", result.stdout)

    def test_installed_launcher_from_the_start_menu_updates_and_starts_the_client(self):
        self.install(Work.older_setup)
        self.assert_start_menu_launcher_starts_the_client()

    def assert_start_menu_launcher_starts_the_client(self):
        target, folder, _, _ = read_shortcut(self.shortcuts[0], "ascii")
        root = WebRoot()
        self.addCleanup(root.close)
        root.resinfo(BASE_URL_PREFIX + root.base_url())
        root.publish(CLIENT, STAND_IN_CLIENT)
        server = PythonServer(root)
        self.addCleanup(server.close)
        probe = Probe()
        self.addCleanup(probe.close)
        self.addCleanup(lambda: end_clients(probe))
        client_log = Work.folder / "client.log"
        client_log.write_bytes(b"")
        launcher = self.start(["wine", target], env={"KUVARO_CLIENT_LOG": windows_path(client_log)},
                              cwd=unix_path(folder))
        self.assertEqual(launcher.wait(RUN_LIMIT), 0)
        self.assertEqual((self.app_folder / CLIENT).read_bytes(), STAND_IN_CLIENT)
        self.assertEqual(probe.state()["client"], 1)
        self.assertIn(b"kuvaro.exe " + root.base_url(), client_log.read_bytes())

    def test_fresh_install_takes_no_launcher_older_than_its_setup(self):
        # The setup is made at release 5 around the launcher published then.
        # Each publication signs the launcher already published again, so
        # the one published before it has a valid statement at release 4,
        # above any floor built into the launcher before it was published.
        folder = Work.folder / "launcher-floor"
        folder.mkdir()
        packed = folder / LAUNCHER_FILE
        packed.write_bytes(SETUP_LAUNCHER)
        published_statement = folder / statement_name(LAUNCHER_FILE)
        published_statement.write_bytes(statement(RELEASE_KEY, LAUNCHER_FILE, SETUP_LAUNCHER, 5))
        install_folder = unix_path(DEFAULT_FOLDER_WIN)
        log = self.local / "Q-ORB/kuvaro/launcher.log"
        rows = [
            # (what, the setup carries the launcher's statement, the launcher installed after a start)
            ("the setup carries the launcher's statement", True, SETUP_LAUNCHER),
            ("a setup made without it", False, PREVIOUS_LAUNCHER),
        ]
        for label, carries, after in rows:
            with self.subTest(label):
                self.remove_every_trace()
                setup = folder / f"setup-{carries}.exe"
                command = [str(ROOT / "scripts/make-setup"), "--launcher", str(packed), "--icon", LAUNCHER_ICON,
                           "--version", "1.2", "--out", str(setup)]
                if carries:
                    command += ["--launcher-statement", str(published_statement)]
                result = run(command)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.install(setup)
                if carries:
                    self.assertEqual((install_folder / statement_name(LAUNCHER_FILE)).read_bytes(),
                                     published_statement.read_bytes())
                # Someone on the network serves the previous launcher with its
                # valid statement in the place of the one published now.
                root = WebRoot()
                self.addCleanup(root.close)
                root.resinfo(BASE_URL_PREFIX + root.base_url())
                text = (root.path / "1/resinfo-release1.txt").read_bytes()
                root.write(statement_name(RESINFO), statement(RELEASE_KEY, RESINFO, text, 6))
                for name, data, release in ((CLIENT, STAND_IN_CLIENT, 6),
                                            (LAUNCHER_FILE, PREVIOUS_LAUNCHER, 4)):
                    root.publish(name, data)
                    root.write(root.base_path + name + ".sig", statement(RELEASE_KEY, name, data, release))
                server = PythonServer(root)
                self.addCleanup(server.close)
                probe = Probe()
                self.addCleanup(probe.close)
                client_log = folder / f"client-{carries}.log"
                client_log.write_bytes(b"")
                launcher = self.start(["wine", DEFAULT_FOLDER_WIN + "\\kuvaro-launcher.exe"],
                                      env={"KUVARO_CLIENT_LOG": windows_path(client_log)})
                self.assertEqual(launcher.wait(RUN_LIMIT), 0)
                # The launcher that started the client (the new one, after a
                # handover) ends once the client's window is up, and must be
                # gone before the next setup runs.
                wait_until(lambda: probe.state()["client"] == 1, RUN_LIMIT, what="the client's window")
                wait_until(lambda: not wine_processes_where(
                    lambda program: program == LAUNCHER_FILE or is_staging_name(program),
                    prefix=Work.prefix), RUN_LIMIT, what="every launcher to end")
                end_clients(probe)
                self.assertEqual(len([r for r in client_log.read_bytes().split(b"---\n") if r.strip()]), 1)
                wait_until(lambda: (install_folder / LAUNCHER_FILE).read_bytes() == after, RUN_LIMIT,
                           what="the launcher expected in place")
                self.assertIn("/files/kuvaro-launcher.exe.sig", server.paths())
                if carries:
                    self.assertIn(b"kuvaro-launcher.exe: older release", log.read_bytes())
                    self.assertNotIn("/files/kuvaro-launcher.exe.gz", server.paths())
                server.close()

    def test_newer_setup_replaces_the_launcher_and_keeps_the_client(self):
        self.install_older_with_a_client()
        self.install(Work.newer_setup)
        self.assert_installed(DEFAULT_FOLDER_WIN, Work.newer_launcher)
        self.assertEqual((self.app_folder / CLIENT).read_bytes(), STAND_IN_CLIENT)
        entry = reg_query(UNINSTALL_KEY)
        self.assertEqual((entry["DisplayVersion"], entry["InstallLocation"]), ("1.1", DEFAULT_FOLDER_WIN))

    def leave_a_self_update_behind(self, player_files=()):
        """The install folder as a launcher that replaced itself leaves it: the
        newer program in its place, the statement it kept, the digest of a
        launcher that could not take over, staging files of an update ended
        half-way; and `player_files`, which are not its."""
        folder = unix_path(DEFAULT_FOLDER_WIN)
        (folder / LAUNCHER_FILE).write_bytes(Work.newer_launcher.read_bytes())
        (folder / statement_name(LAUNCHER_FILE)).write_bytes(b"the statement of the launcher it became\n")
        (folder / "kuvaro-launcher.exe.failed").write_bytes(b"0123456789abcdef0123456789abcdef")
        for name in (staging_name(0x0123abcd), staging_name(0xffffffff)):
            (folder / name).write_bytes(Work.older_launcher.read_bytes()[:4096])
        for name in player_files:
            (folder / name).write_bytes(b"a player's file")
        return folder

    # Names that only look like staging files: the launcher never makes them,
    # so they may be anybody's.
    LOOKALIKES = tuple(STAGING_PREFIX + middle + STAGING_SUFFIX for middle in ("0123abcg", "0123ABCD", "123456789", ""))

    def test_uninstall_after_a_self_update_removes_what_it_left(self):
        for label, player_files in (("only the launcher's files", ()), ("beside a player's files", self.LOOKALIKES)):
            with self.subTest(label):
                self.remove_every_trace()
                self.install_older_with_a_client()
                folder = self.leave_a_self_update_behind(player_files)
                self.uninstall_quietly()
                if player_files:
                    self.assertEqual(sorted(p.name for p in folder.iterdir()), sorted(player_files))
                    shutil.rmtree(folder)
                self.assert_removed(DEFAULT_FOLDER_WIN)
                self.assertEqual((self.app_folder / CLIENT).read_bytes(), STAND_IN_CLIENT)

    def test_setup_over_a_self_updated_launcher_installs_one_that_starts(self):
        # The setup the player downloaded once, run again over the launcher
        # that has updated itself since.
        self.install_older_with_a_client()
        folder = self.leave_a_self_update_behind(self.LOOKALIKES)
        statement = (folder / statement_name(LAUNCHER_FILE)).read_bytes()
        self.install(Work.older_setup)
        self.assert_installed(DEFAULT_FOLDER_WIN, Work.older_launcher)
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         sorted([LAUNCHER_FILE, statement_name(LAUNCHER_FILE), "kuvaro-launcher.exe.failed",
                                 "uninstall.exe", *self.LOOKALIKES]))
        self.assertEqual((folder / statement_name(LAUNCHER_FILE)).read_bytes(), statement)
        self.assert_start_menu_launcher_starts_the_client()

    def test_desktop_shortcut_can_be_left_out(self):
        self.install(Work.older_setup, "/NODESKTOP")
        start_menu, desktop = self.shortcuts
        self.assertTrue(start_menu.exists())
        self.assertFalse(desktop.exists())

    def test_silent_uninstall_keeps_the_client_unless_told(self):
        for switches, client_stays in (((), True), (("/REMOVECLIENT",), False)):
            with self.subTest(switches=switches):
                self.remove_every_trace()
                self.install_older_with_a_client()
                logs = [self.app_folder.parent / name for name in ("launcher.log", "launcher.old.log")]
                for log in logs:
                    log.write_bytes(b"2026-01-01 00:00:00.000 connect error=10061\r\n")
                self.uninstall_quietly(*switches)
                self.assert_removed(DEFAULT_FOLDER_WIN)
                self.assertEqual((self.app_folder / CLIENT).exists(), client_stays)
                self.assertEqual([log.exists() for log in logs], [client_stays] * 2)
                self.assertEqual((self.local / "Q-ORB").exists(), client_stays)

    def test_uninstall_and_setup_refuse_while_the_launcher_or_the_client_runs(self):
        # The launcher without a web server keeps its window and retries.
        cases = (("client", [self.app_folder_win(CLIENT)]),
                 ("launcher", [DEFAULT_FOLDER_WIN + "\\kuvaro-launcher.exe"]))
        for running, command in cases:
            with self.subTest(running=running):
                self.remove_every_trace()
                self.install_older_with_a_client()
                probe = Probe()
                self.addCleanup(probe.close)
                # Asked once before the program starts, so that the display's
                # desktop process is already there and not started by it.
                probe.state()
                process = self.start(["wine", *command])
                wait_until(lambda: probe.state()[running] == 1, RUN_LIMIT, what=f"the {running}'s window")
                # In place (_?=): the uninstaller's own exit code, not that of its hand-over.
                result = run_silent(["wine", unix_path(DEFAULT_FOLDER_WIN) / "uninstall.exe", "/S", "/REMOVECLIENT",
                              "_?=" + DEFAULT_FOLDER_WIN])
                self.assertEqual(result.returncode, EXIT_IN_USE)
                result = run_silent(["wine", str(Work.newer_setup), "/S"])
                self.assertEqual(result.returncode, EXIT_IN_USE)
                self.assert_installed(DEFAULT_FOLDER_WIN, Work.older_launcher)
                self.assertEqual(reg_query(UNINSTALL_KEY)["DisplayVersion"], "1.0")
                self.assertEqual((self.app_folder / CLIENT).read_bytes(), STAND_IN_CLIENT)
                probe.ask("close-client" if running == "client" else "close")
                self.assertEqual(process.wait(30), 0)
                probe.close()

    def app_folder_win(self, name):
        return PROFILE_WIN + "\\AppData\\Local\\Q-ORB\\kuvaro\\app\\" + name

    def test_folder_with_a_blank_and_japanese_characters(self):
        folder = PROFILE_WIN + "\\ゲーム フォルダ\\Kuvaro"
        # /D= comes last and unquoted; Wine would quote one argument with a
        # blank in it, so the blank goes between two arguments instead.
        self.install(Work.older_setup, *("/D=" + folder).split(" "), env=JAPANESE)
        self.assert_installed(folder, Work.older_launcher, codepage="cp932")
        entry = reg_query(UNINSTALL_KEY, env=JAPANESE, codepage="cp932")
        self.assertEqual(entry["InstallLocation"], folder)
        self.assertEqual(entry["QuietUninstallString"], f'"{folder}\\uninstall.exe" /S')
        self.uninstall_quietly(env=JAPANESE, codepage="cp932")
        self.assert_removed(folder)


class SetupPages(unittest.TestCase):
    """Last of the tests that use the display: a setup with Japanese pages,
    once ended, has been seen to leave this Xvfb unresponsive for a while."""

    def test_pages_follow_the_system_language(self):
        for env, title in (({"LC_ALL": "C.UTF-8"}, "Kuvaro Setup"), (JAPANESE, "Kuvaro セットアップ")):
            with self.subTest(title=title):
                setup = subprocess.Popen(["wine", str(Work.older_setup)], env={**os.environ, **env},
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, process_group=0)
                try:
                    found = wait_until(lambda: window_titles("Kuvaro"), RUN_LIMIT, what="the setup's first page")
                    self.assertEqual(found, [title])
                finally:
                    # Ended by Windows rather than by a signal to the Linux process.
                    run_silent(["wine", "taskkill", "/f", "/im", "kuvaro-setup.exe"])
                    try:
                        setup.wait(30)
                    except subprocess.TimeoutExpired:
                        os.killpg(setup.pid, 9)
                        setup.wait(10)


def window_titles(prefix):
    found = run(["xdotool", "search", "--onlyvisible", "--name", "^" + prefix])
    titles = []
    for window in found.stdout.split():
        name = run(["xdotool", "getwindowname", window])
        if name.returncode == 0:
            titles.append(name.stdout.decode().strip())
    return titles


class SignScript(unittest.TestCase):
    def test_a_wrong_or_missing_password_signs_nothing_and_shows_no_password(self):
        cases = ((["--password-env", "KUVARO_TEST_KEY_PASSWORD"], {"KUVARO_TEST_KEY_PASSWORD": "wrong secret"}),
                 (["--password-env", "KUVARO_TEST_NOT_SET"], {}),
                 (["--password-file", str(Work.folder / "no-such-file")], {}))
        original = pathlib.Path(NEWER_LAUNCHER).read_bytes()
        for options, env in cases:
            with self.subTest(options=options):
                folder = pathlib.Path(tempfile.mkdtemp(dir=Work.folder))
                program = folder / LAUNCHER_FILE
                program.write_bytes(original)
                result = run([str(ROOT / "scripts/sign"), "--pkcs12", str(Work.pfx), *options, "--launcher",
                              str(program), "--setup", str(folder / "kuvaro-setup.exe"), "--version", "1.0"], env=env)
                self.assertNotEqual(result.returncode, 0)
                self.assertNotIn(b"wrong secret", result.stdout)
                self.assertEqual(program.read_bytes(), original)
                self.assertEqual(sorted(p.name for p in folder.iterdir()), [LAUNCHER_FILE])


if __name__ == "__main__":
    unittest.main(verbosity=2)

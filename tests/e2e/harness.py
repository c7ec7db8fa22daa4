"""End-to-end harness: the real launcher under Wine against real web servers
on loopback, watched through the probe program the way a player sees it.

Environment (set by the ctest entry):
  KUVARO_LAUNCHER         the launcher built for the loopback service host
  KUVARO_RETRY_PAUSE_MS   its pause between two attempts at a request
  KUVARO_SERVICE_PORT     that host's port on 127.0.0.1
  KUVARO_PROBE            the probe program
  KUVARO_STAND_IN_CLIENT  the stand-in client, published as kuvaro.exe
  KUVARO_MARKING_LIBRARY  a library that leaves a mark beside itself when loaded
  WINEPREFIX, DISPLAY as scripts/wine-env and scripts/wine-exec set them
"""

import contextlib
import gzip
import hashlib
import http.server
import os
import pathlib
import re
import select
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import published
from published import CLIENT, RESINFO, RESOURCE_INFO_NAME, archive_name, digest_name, statement_name

SOURCE_ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_ROOT / "tests/support"))
from server_process import start_listening, stop  # noqa: E402

PREFIX = pathlib.Path(os.environ["WINEPREFIX"])
LOCAL_APPDATA = PREFIX / "drive_c/users/root/AppData/Local"
APP_FOLDER = LOCAL_APPDATA / "Q-ORB/kuvaro/app"
APP_FOLDER_WIN = "C:\\users\\root\\AppData\\Local\\Q-ORB\\kuvaro\\app"
TEMP_FOLDER = PREFIX / "drive_c/users/root/Temp"
SYSTEM_FOLDER = PREFIX / "drive_c/windows/system32"
SERVICE_PORT = int(os.environ["KUVARO_SERVICE_PORT"])
LAUNCHER = os.environ["KUVARO_LAUNCHER"]
# The launchers here are built with a short retry pause, in seconds.
RETRY_PAUSE = int(os.environ["KUVARO_RETRY_PAUSE_MS"]) / 1000
PROBE = os.environ["KUVARO_PROBE"]
STAND_IN_CLIENT = pathlib.Path(os.environ["KUVARO_STAND_IN_CLIENT"]).read_bytes()
MARKING_LIBRARY = pathlib.Path(os.environ["KUVARO_MARKING_LIBRARY"])

# What a web server run as a program of its own gets to start listening.
SERVER_START_LIMIT = 15
# How often a test that waits for a message box asks the probe.
BOX_POLL_INTERVAL = 0.3

WINDOW_TITLE = b"Kuvaro / UPDATING ..."
RESTART_ADVICE = "※このエラーが出る場合にはコンピュータの再起動が必要な場合があります".encode("cp932")


def md5_text(data):
    return hashlib.md5(data).hexdigest().encode()


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


# How long a window of an ended launcher may stand: the server's own delay,
# seconds at the most on a loaded machine; and how often the probe looks.
ENDED_WINDOW_LIMIT = 20
ENDED_WINDOW_POLL = 0.02


def wait_until(predicate, timeout, interval=0.1, what="condition", launcher=None):
    """`predicate`'s first true value within `timeout`. With `launcher`, a
    launcher that ends first fails the wait at once with what it ended with,
    rather than after the whole timeout with nothing to go by."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if launcher is not None and not launcher.running():
            value = predicate()
            if value:
                return value
            raise AssertionError(f"the launcher ended before {what}: {launcher.ending()}")
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}; {wine_programs_now()}")
        time.sleep(interval)


def wine_programs_now():
    """What runs in the prefix, for a failure's message: a wait in vain for a
    launcher reads differently when the launcher has ended, hangs, or has a
    client or another launcher beside it."""
    prefix = os.environ.get("WINEPREFIX", str(PREFIX))
    names = sorted(program for _, program in _prefix_programs(prefix) if program.endswith(".exe"))
    return "the prefix's Windows programs now: " + (", ".join(names) or "none")


def holds_for(predicate, seconds, interval=0.1, what="condition"):
    """That something does not happen can only be seen by watching for a
    while: fails as soon as `predicate` stops holding within `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not predicate():
            raise AssertionError(f"{what} stopped holding")
        time.sleep(interval)


# Where a WebRoot keeps the program files unless told otherwise, and the
# client's two files there, as a run asks for them.
FILES_PATH = "/files/"
CLIENT_DIGEST_PATH = FILES_PATH + digest_name(CLIENT)
CLIENT_ARCHIVE_PATH = FILES_PATH + archive_name(CLIENT)


class WebRoot:
    """A folder laid out as the launcher expects the web server's files."""

    def __init__(self, base_path=FILES_PATH):
        self._tmp = tempfile.TemporaryDirectory(prefix="kuvaro-webroot-")
        self.path = pathlib.Path(self._tmp.name)
        self.base_path = base_path

    def close(self):
        self._tmp.cleanup()

    def write(self, url_path, data):
        target = self.path / url_path.lstrip("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)

    def resinfo(self, text):
        self.write(RESINFO, text)

    def base_url(self, port=None):
        return f"http://127.0.0.1:{port or SERVICE_PORT}{self.base_path}".encode()

    def publish(self, name, data, digest=None, archive=None):
        self.write(self.base_path + digest_name(name), md5_text(data) if digest is None else digest)
        self.write(self.base_path + archive_name(name), gzip.compress(data, mtime=0) if archive is None else archive)


class _Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        server = self.server
        with server.lock:
            server.requests.append((time.monotonic(), self.path))
            rule = server.rules.get(self.path)
        if rule is not None:
            return rule(self)
        return super().do_GET()

    def copyfile(self, source, outputfile):
        rate = self.server.throttle.get(os.path.splitext(self.path)[1])
        if not rate:
            return super().copyfile(source, outputfile)
        # Bytes per second in small pieces, so that a download stays under way
        # long enough for a test to act while it runs.
        piece = max(1, rate // 20)
        while True:
            chunk = source.read(piece)
            if not chunk:
                return
            outputfile.write(chunk)
            outputfile.flush()
            time.sleep(0.05)


class _ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class PythonServer:
    """http.server (HTTP/1.0 answers) on 127.0.0.1:port serving a web root.
    rules: path -> function(handler) for answers of a test's own; throttle:
    extension -> bytes per second."""

    def __init__(self, root, port=SERVICE_PORT, make_server=_ThreadingServer):
        handler = lambda *a, **k: _Handler(*a, directory=str(root.path), **k)
        self.httpd = make_server(("127.0.0.1", port), handler)
        self.httpd.lock = threading.Lock()
        self.httpd.requests = []
        self.httpd.rules = {}
        self.httpd.throttle = {}
        self.rules = self.httpd.rules
        self.throttle = self.httpd.throttle
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def requests(self):
        with self.httpd.lock:
            return list(self.httpd.requests)

    def paths(self):
        return [p for _, p in self.requests()]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Nginx:
    """nginx from Debian (HTTP/1.1 answers) on 127.0.0.1:port serving a web root."""

    def __init__(self, root, port=SERVICE_PORT):
        self._tmp = tempfile.TemporaryDirectory(prefix="kuvaro-nginx-")
        work = pathlib.Path(self._tmp.name)
        self.access_log = work / "access.log"
        serve = pathlib.Path(__file__).resolve().parents[2] / "scripts/nginx-serve"
        self.process = start_listening([str(serve), str(root.path), str(port), str(work)], port, SERVER_START_LIMIT)

    def paths(self):
        if not self.access_log.exists():
            return []
        paths = []
        for line in self.access_log.read_text(errors="replace").splitlines():
            request = line.split('"')[1] if '"' in line else ""
            parts = request.split(" ")
            if len(parts) >= 2:
                paths.append(parts[1])
        return paths

    def close(self):
        stop(self.process)
        self._tmp.cleanup()


# An answer of the probe (or of the hold_file fixture) takes milliseconds;
# one that has not come in this long will not come.
PROBE_ANSWER_LIMIT = 30


def read_line_within(process, limit):
    """A line of `process`'s output, or b"" when none comes within `limit`
    seconds. A Wine program that died does not always close its end of the
    pipe: the wineserver it started inherits it and keeps it open, so a plain
    readline would wait for good."""
    deadline = time.monotonic() + limit
    fd = process.stdout.fileno()
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return b""
        chunk = os.read(fd, 4096)
        if not chunk:
            return b""
        line += chunk
    return line


class Probe:
    def __init__(self):
        self._start()

    def _start(self):
        self.process = subprocess.Popen(["wine", PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, process_group=0)

    def _exchange(self, command):
        try:
            self.process.stdin.write(command.encode() + b"\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            return b""
        return read_line_within(self.process, PROBE_ANSWER_LIMIT)


    def ask(self, command):
        line = self._exchange(command)
        if not line and command != "quit":
            # The probe is only the test's eyes: under Wine it has been seen,
            # rarely, to end while a launcher it was looking at was killed.
            # A new one sees the same windows; a second end is a failure.
            print(f"probe: ended during {command!r}; started again", flush=True)
            self.close()
            self._start()
            line = self._exchange(command)
        if not line:
            raise AssertionError("the probe ended")
        return line.decode().strip()

    def state(self):
        fields = {}
        for item in self.ask("state").split():
            key, _, value = item.partition("=")
            fields[key] = value
        for key, value in list(fields.items()):
            if key in ("box_text", "box_caption", "box_wtext"):
                fields[key] = b"" if value == "-" else bytes.fromhex(value)
            else:
                fields[key] = int(value)
        return fields

    def close(self):
        try:
            self.ask("quit")
            self.process.wait(10)
        except Exception:
            pass
        finally:
            _kill_group(self.process)
            for stream in (self.process.stdin, self.process.stdout):
                try:
                    stream.close()
                except OSError:
                    pass


def _kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        pass


class FileHolder:
    """The hold_file fixture (KUVARO_HOLD_FILE) holding a file of the
    application folder, shared with readers or, `exclusive`, with nobody,
    until let_go() or at the latest after `milliseconds`."""

    def __init__(self, name, milliseconds, exclusive=False):
        command = ["wine", os.environ["KUVARO_HOLD_FILE"], APP_FOLDER_WIN + "\\" + name, str(milliseconds)]
        self.process = subprocess.Popen(command + (["exclusive"] if exclusive else []), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, process_group=0)

    def said(self):
        """Its first line: "held" once the file is open."""
        return read_line_within(self.process, PROBE_ANSWER_LIMIT).strip()

    def let_go(self):
        self.process.stdin.write(b"go\n")
        self.process.stdin.flush()

    def wait(self, timeout):
        return self.process.wait(timeout)

    def close(self):
        self.process.kill()
        self.process.stdin.close()
        self.process.stdout.close()


class Launcher:
    """One run of the launcher; its client (when started) reports to client_log."""

    def __init__(self, client_log, dll_overrides=None, windows_environment=None, cwd=None, program=None,
                 environment=None):
        program = program or LAUNCHER
        env = dict(os.environ)
        env["KUVARO_CLIENT_LOG"] = windows_path(client_log)
        # The Unix side's settings, such as LC_ALL, which sets the system code
        # page of the Wine process.
        env.update(environment or {})
        if dll_overrides:
            env["WINEDLLOVERRIDES"] = env.get("WINEDLLOVERRIDES", "") + ";" + dll_overrides
        self.started = time.monotonic()
        command = ["wine", program]
        if windows_environment:
            # A program started from Unix takes TMP, TEMP and the like from
            # the registry; one started by a Windows parent inherits the
            # parent's. cmd passes on the launcher's exit code.
            settings = "".join(f"set {k}={v}&& " for k, v in windows_environment.items())
            command = ["wine", "cmd", "/c", settings + windows_path(program)]
        # What Wine itself says goes to a file: a program that dies before
        # its own code runs leaves nothing else to go by.
        self.wine_said = tempfile.TemporaryFile()
        # Wine starts the program in the Windows form of this folder.
        self.process = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                                        stderr=self.wine_said, process_group=0)

    def wait(self, timeout):
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the launcher did not end within {timeout}s; {wine_programs_now()}")
        if code != 0:
            print(self.ending(), file=sys.stderr)
        return code

    def ending(self):
        """How the launcher ended, with what Wine said, for a failure's message."""
        self.wine_said.seek(0)
        said = self.wine_said.read().decode("utf-8", "replace").strip()
        return (f"the launcher ended with {self.process.returncode} after {time.monotonic() - self.started:.2f} s; "
                f"Wine said: {said or 'nothing'}; {wine_programs_now()}")

    def running(self):
        return self.process.poll() is None

    def kill(self):
        _kill_group(self.process)


# The profile's local application-data folder as Wine sets it up.
DEFAULT_LOCAL_APPDATA = r"%USERPROFILE%\AppData\Local"


def set_local_appdata(value):
    """Points the prefix's local application-data folder elsewhere, as a
    profile of another name would have it; DEFAULT_LOCAL_APPDATA puts it back.
    Under a UTF-8 locale `value` may hold characters of any code page."""
    key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
    command = ["wine", "reg", "add", key, "/v", "Local AppData", "/t", "REG_EXPAND_SZ", "/d", value, "/f"]
    # Seen once to fail at the start of a busy run; a second try has always done.
    for attempt in range(3):
        result = subprocess.run(command, env=dict(os.environ, LC_ALL="C.UTF-8"), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        if result.returncode == 0:
            return
        time.sleep(1)
    raise AssertionError(f"wine reg add failed ({result.returncode}): {result.stderr.decode(errors='replace')}")


def mounted(folder):
    with open("/proc/self/mounts") as mounts:
        return any(line.split()[1] == str(folder) for line in mounts)


def unmount(folder):
    # Lazily if something still holds it: a test must never leave it mounted.
    if subprocess.run(["umount", str(folder)], stderr=subprocess.DEVNULL).returncode != 0:
        subprocess.run(["umount", "-l", str(folder)], check=True)


def reset_app_folder(files=None):
    if APP_FOLDER.exists():
        shutil.rmtree(APP_FOLDER)
    APP_FOLDER.mkdir(parents=True)
    for name, data in (files or {}).items():
        (APP_FOLDER / name).write_bytes(data)


def _aside(name):
    return SYSTEM_FOLDER / (name + ".kuvaro-aside"), SYSTEM_FOLDER / name


def put_back_system_library(name):
    """Puts the prefix's copy of a system library back, also after a run
    that broke off while it was out of the way."""
    aside, copy = _aside(name)
    if aside.exists():
        aside.replace(copy)


@contextlib.contextmanager
def system_library_aside(name):
    """Keeps the prefix's copy of a system library out of the system folder
    for the block. Wine finds that copy before any other, so only without it
    does a library by that name elsewhere in the search matter; with a
    native-only override the system then has no such library at all."""
    aside, copy = _aside(name)
    put_back_system_library(name)
    copy.rename(aside)
    try:
        yield
    finally:
        aside.replace(copy)


# What the application folder may hold once a run is over.
PROGRAM_FILES = set(published.PROGRAM_FILES)


# A launcher with release keys keeps the verified statement of each file it
# installed beside it, and that of the resource information it acted on.
KEPT_STATEMENTS = {statement_name(name) for name in PROGRAM_FILES | {RESOURCE_INFO_NAME}}


def leftover_temp_files():
    """Archives in the temporary folder, and anything in the application
    folder besides the program files and their kept statements (a staging
    file, whatever its name)."""
    found = list(TEMP_FOLDER.glob("mj*.tmp")) if TEMP_FOLDER.exists() else []
    kept = PROGRAM_FILES | KEPT_STATEMENTS
    found += [p for p in APP_FOLDER.iterdir() if p.name not in kept] if APP_FOLDER.exists() else []
    return found


def prepare_launcher_test(test):
    """What a launcher test starts from: `test.root`, a web root; an empty
    `test.client_log` that the stand-in client reports to; and `test.probe`.
    The test's cleanups undo all three."""
    test.root = WebRoot()
    test.addCleanup(test.root.close)
    log = tempfile.NamedTemporaryFile(prefix="kuvaro-client-", suffix=".log", delete=False)
    log.close()
    test.client_log = pathlib.Path(log.name)
    test.addCleanup(test.client_log.unlink)
    test.probe = Probe()
    test.addCleanup(test.probe.close)


class LauncherTestCase(unittest.TestCase):
    """A test of launcher runs: prepare_launcher_test's web root, client log
    and probe, with no archive or staging file left from before; servers and
    launchers it starts end with the test."""

    def setUp(self):
        prepare_launcher_test(self)
        for leftover in leftover_temp_files():
            leftover.unlink()

    def serve(self, server_class=PythonServer, root=None, **kwargs):
        server = server_class(root or self.root, **kwargs)
        self.addCleanup(server.close)
        return server

    def hold(self, name, milliseconds, exclusive=False):
        """A FileHolder on `name` that holds it by now; it ends with the test."""
        holder = FileHolder(name, milliseconds, exclusive)
        self.addCleanup(holder.close)
        self.assertEqual(holder.said(), b"held")
        return holder

    def launch(self, **kwargs):
        # An ended launcher is gone for Wine's server only once the server has
        # seen its end, a moment after its process is: until then its window
        # stands, and a start takes it for a copy at work and ends quietly.
        # After every launcher of the test has ended, the next one starts
        # once the probe, which looks as a launcher does, finds no window.
        started = self.__dict__.setdefault("_launchers", [])
        if started and not any(earlier.running() for earlier in started):
            wait_until(lambda: self.probe.state()["launcher"] == 0, ENDED_WINDOW_LIMIT,
                       interval=ENDED_WINDOW_POLL, what="the window of the launcher that ended to go")
        launcher = Launcher(self.client_log, **kwargs)
        started.append(launcher)
        self.addCleanup(launcher.kill)
        return launcher

    def wait_for_box(self, launcher, timeout):
        """The probe's state once the launcher shows a message box; fails if
        the launcher ends without one."""
        def box():
            self.assertTrue(launcher.running(), "the launcher ended without a box")
            state = self.probe.state()
            return state if state.get("box") else None
        return wait_until(box, timeout, interval=BOX_POLL_INTERVAL, what="a message box")

    def close_after_box(self, launcher, key="close"):
        """Dismisses the box, closes the window that stays after it (`key`:
        the probe's "close" or "esc") and expects the launcher to end with 0."""
        self.probe.ask("dismiss")
        self.probe.ask(key)
        self.assertEqual(launcher.wait(20), 0)


def end_clients(probe):
    """Closes every stand-in client and waits until none is left."""
    probe.ask("close-client")
    wait_until(lambda: probe.state()["client"] == 0, 20, what="the client to close")


def end_clients_if_any(probe):
    """end_clients for a cleanup: a client that will not close is left to the
    test's own assertions, not reported a second time."""
    try:
        end_clients(probe)
    except AssertionError:
        pass


_WINE_LOADERS = {b"wine", b"wine64", b"wine-preloader", b"wine64-preloader"}


def _program_of(command):
    """The Windows program a Linux process runs: Wine puts its path first on
    the command line, or second, after the loader, while it starts."""
    words = [re.split(rb"[\\/]", word)[-1].lower() for word in command.split(b"\0") if word]
    if words and words[0] in _WINE_LOADERS:
        words = words[1:]
    return words[0].decode(errors="replace") if words else ""


class TraceLines:
    """The receiving end of the launcher's trace on 127.0.0.1:514, every
    datagram's text kept; a test holding it takes the ctest lock udp514."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 514))
        self.sock.settimeout(0.2)
        self.lines = []
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping:
            try:
                data = self.sock.recv(2048)
            except socket.timeout:
                continue
            self.lines.append(data.split(b"\0")[0].decode("cp1252"))

    def text(self):
        return "\n".join(self.lines)

    def close(self):
        self.stopping = True
        self.thread.join()
        self.sock.close()


# What a desktop's holder gets to start, under load.
DESKTOP_HOLD_LIMIT = 60
_DESKTOP_HELD = b"kuvaro-desktop-held"


def hold_desktop(command=(), env=None):
    """For a test that starts a wineserver of its own (scripts/wine-env's
    kuvaro_desktop_hold says why): a command interpreter of the prefix that
    waits for input and so holds the desktop until the server is killed.
    `command` goes before `wine` (a namespace's runner). Returns once the
    interpreter runs."""
    holder = subprocess.Popen([*command, "wine", "cmd"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=env, start_new_session=True)
    holder.stdin.write(b"echo " + _DESKTOP_HELD + b"\r\n")
    holder.stdin.flush()
    said = b""
    deadline = time.monotonic() + DESKTOP_HOLD_LIMIT
    while _DESKTOP_HELD not in said:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([holder.stdout], [], [], left)[0]:
            holder.kill()
            raise AssertionError(f"the desktop's holder did not start within {DESKTOP_HOLD_LIMIT}s")
        piece = os.read(holder.stdout.fileno(), 4096)
        if not piece:
            raise AssertionError(f"the desktop's holder ended ({holder.wait()})")
        said += piece
    return holder


def let_go_desktop(holder):
    """Ends a hold_desktop holder (its server's end has mostly ended it already)."""
    holder.kill()
    holder.wait()
    holder.stdin.close()
    holder.stdout.close()


def private_prefix_copy(target):
    """A copy of the run's prefix at `target` for a test that must change it
    apart from the others (scripts/prefix-copy says how it is made), from
    the run's untouched copy when scripts/test made one."""
    source = os.environ.get("KUVARO_PREFIX_TEMPLATE", str(PREFIX))
    subprocess.run([str(SOURCE_ROOT / "scripts/prefix-copy"), source, str(target)], check=True)
    return pathlib.Path(target)


def wine_processes(program_name):
    """Pids of the Linux processes of this prefix that run program_name (an
    .exe's file name). Other test runs on the machine use prefixes of their
    own, and a script that merely names the program is not the program."""
    return wine_processes_where(lambda program: program == program_name.lower())


def wine_processes_where(is_wanted, prefix=None):
    """wine_processes for every program whose lower-case file name is_wanted,
    in `prefix` (by default the run's)."""
    return [pid for pid, program in _prefix_programs(prefix or PREFIX) if is_wanted(program)]


def _prefix_programs(prefix):
    """(pid, lower-case program file name) of each Linux process of `prefix`."""
    wanted = f"WINEPREFIX={prefix}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read()
            with open(f"/proc/{entry}/environ", "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if wanted in environment:
            yield int(entry), _program_of(command)


def hard_kill(program_name):
    """Ends the program as Task Manager does: SIGKILL to its Linux processes;
    the wineserver cleans up its Windows side. Returns the pids signalled."""
    pids = wine_processes(program_name)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return pids


def wait_gone(pids, timeout):
    def gone():
        for pid in pids:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().split(") ")[-1].startswith("Z"):
                        continue
            except OSError:
                continue
            return False
        return True
    wait_until(gone, timeout, interval=0.02, what=f"processes {pids} to end")

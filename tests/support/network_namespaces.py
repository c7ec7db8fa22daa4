"""Networks of a test's own: a pair of Linux network namespaces joined by a
veth pair (the player's side, with a hosts file of its own, and the
server's side), and a web root served inside the server's side. Needs root
and `ip netns`; namespaces_usable() says why not where they cannot be had.
Every namespace, hosts file and server is gone after close()."""

import datetime
import os
import pathlib
import shutil
import subprocess
import threading

COMMAND_LIMIT = 60
SERVER_SCRIPT = pathlib.Path(__file__).resolve().parent / "namespace_server.py"
SILENT_SCRIPT = pathlib.Path(__file__).resolve().parent / "silent_listener.py"
NETNS_ETC = pathlib.Path("/etc/netns")
PLAYER_IPV6 = "fd00:db8::1"
SERVER_IPV6 = "fd00:db8::2"
PLAYER_IPV4 = "10.77.0.1"
SERVER_IPV4 = "10.77.0.2"


def run(command, timeout=COMMAND_LIMIT, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({result.returncode}): "
                             f"{result.stdout.decode(errors='replace')}")
    return result


def namespaces_usable():
    """Why network namespaces cannot be used here, or None."""
    if os.geteuid() != 0:
        return "network namespaces need root"
    if shutil.which("ip") is None:
        return "no ip command (iproute2)"
    name = f"kuvaro{os.getpid()}probe"
    made = subprocess.run(["ip", "netns", "add", name], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if made.returncode != 0:
        return "ip netns is unavailable: " + made.stdout.decode(errors="replace").strip()
    subprocess.run(["ip", "netns", "del", name])
    return None


class NamespacePair:
    """The player's and the server's namespace, joined by veth v0 (player)
    and v1 (server), lo up on both; `hosts` becomes the player's hosts file."""

    def __init__(self, tag, hosts):
        self.player = f"kuvaro{os.getpid()}{tag}p"
        self.server = f"kuvaro{os.getpid()}{tag}s"
        self.made = []
        self.made_etc = not NETNS_ETC.exists()
        try:
            for name in (self.player, self.server):
                run(["ip", "netns", "add", name])
                self.made.append(name)
            self.ip(self.player, "link", "add", "v0", "type", "veth", "peer", "name", "v1")
            self.ip(self.player, "link", "set", "v1", "netns", self.server)
            for name, link in ((self.player, "v0"), (self.server, "v1")):
                self.ip(name, "link", "set", "lo", "up")
                self.ip(name, "link", "set", link, "up")
            self.hosts = NETNS_ETC / self.player / "hosts"
            self.hosts.parent.mkdir(parents=True, exist_ok=True)
            self.hosts.write_text(hosts)
        except BaseException:
            self.close()
            raise

    def ip(self, name, *args):
        run(["ip", "netns", "exec", name, "ip", *args])

    def address(self, name, link, address):
        # nodad: an address that waited for duplicate detection would not be
        # usable at once.
        extra = ["nodad"] if ":" in address else []
        self.ip(name, "addr", "add", address, "dev", link, *extra)

    def command(self, name, command):
        return ["ip", "netns", "exec", name, *command]

    def close(self):
        for name in self.made:
            subprocess.run(["ip", "netns", "del", name])
        self.made = []
        shutil.rmtree(NETNS_ETC / self.player, ignore_errors=True)
        if self.made_etc:
            try:
                NETNS_ETC.rmdir()
            except OSError:
                pass


class NamespaceServer:
    """namespace_server.py in the server's namespace, serving the folder
    `root` on `address`:`port`."""

    def __init__(self, pair, root, address, port):
        self.start(pair, [SERVER_SCRIPT, root, address, port], address)

    def start(self, pair, command, address):
        self.process = subprocess.Popen(pair.command(pair.server, ["python3", *map(str, command)]),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = []
        first = []
        ready = threading.Event()

        def read():
            for line in self.process.stdout:
                if not first:
                    first.append(line)
                    ready.set()
                    continue
                self.lines.append(line.decode().rstrip("\n").split("\t"))
            ready.set()
        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()
        if not ready.wait(COMMAND_LIMIT) or first != [b"listening\n"]:
            self.close()
            raise AssertionError(f"the server on {address} did not start")

    def requests(self):
        """(arrival as a datetime, path, Host line) of each request so far."""
        return [(datetime.datetime.fromtimestamp(float(t)), path, host) for t, path, host in list(self.lines)]

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        self.reader.join(10)
        self.process.stdout.close()


class SilentListener(NamespaceServer):
    """silent_listener.py in the server's namespace: accepts on
    `address`:`port` and never answers."""

    def __init__(self, pair, address, port):
        self.start(pair, [SILENT_SCRIPT, address, port], address)

    def connections(self):
        """The arrival, as a datetime, of each connection accepted so far."""
        return [datetime.datetime.fromtimestamp(float(line[0])) for line in list(self.lines)]

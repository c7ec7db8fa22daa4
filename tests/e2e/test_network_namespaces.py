"""The launcher on networks of its own (Linux network namespaces, as root):
one with IPv6 only, where a name has only an IPv6 address; one where the
name has an IPv6 and an IPv4 address but IPv6 goes nowhere (no neighbour
answers for the address), where the launcher must still connect over IPv4
without waiting for IPv6 to fail; and one where the IPv6 address accepts
connections and never answers, where the first request must go on over
IPv4 and the rest of the run start with it.

Each test makes a pair of namespaces joined by a veth pair: the player's
side, with its own hosts file (/etc/netns/NAME/hosts, which `ip netns exec`
puts in place of /etc/hosts), and the server's side. Sockets are made by
the Wine server, so the module works in a copy of the run's prefix whose
Wine server is started inside the player's namespace.

Environment (set by the ctest entry), besides the harness's own:
  KUVARO_LAUNCHER      a launcher whose service host is SERVICE_NAME:port
  KUVARO_SERVICE_PORT  that port
"""

import datetime
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

from published import BASE_URL_PREFIX, CLIENT, RESINFO
from harness import CLIENT_ARCHIVE_PATH, CLIENT_DIGEST_PATH
from harness import (LAUNCHER, SERVICE_PORT, STAND_IN_CLIENT, WebRoot, hold_desktop, let_go_desktop, private_prefix_copy,
                     windows_path)
from network_namespaces import (COMMAND_LIMIT, PLAYER_IPV4, PLAYER_IPV6, SERVER_IPV4, SERVER_IPV6, NamespacePair,
                                NamespaceServer, SilentListener, namespaces_usable, run)

SERVICE_NAME = "kuvaro-netns.test"
RUN_LIMIT = 90
APP_FOLDER_WIN = "C:\\users\\root\\AppData\\Local\\Q-ORB\\kuvaro\\app"


class Work:
    folder = None
    prefix = None
    skip = None


def setUpModule():
    Work.skip = namespaces_usable()
    if Work.skip:
        return
    Work.folder = pathlib.Path(tempfile.mkdtemp(prefix="kuvaro-netns-"))
    Work.prefix = private_prefix_copy(Work.folder / "prefix")


def tearDownModule():
    if Work.folder:
        shutil.rmtree(Work.folder, ignore_errors=True)


class NetworkNamespaces(unittest.TestCase):
    def setUp(self):
        if Work.skip:
            self.skipTest(Work.skip)
        self.env = dict(os.environ, WINEPREFIX=str(Work.prefix))
        self.app_folder = Work.prefix / "drive_c/users/root/AppData/Local/Q-ORB/kuvaro/app"
        self.log = self.app_folder.parent / "launcher.log"
        shutil.rmtree(self.app_folder.parent, ignore_errors=True)
        self.app_folder.mkdir(parents=True)
        self.client_log = Work.folder / "client.log"
        self.client_log.write_bytes(b"")
        self.root = WebRoot()
        self.addCleanup(self.root.close)

    def network(self, tag, hosts):
        pair = NamespacePair(tag, hosts)
        self.addCleanup(pair.close)
        return pair

    def start_wine(self, pair):
        """The prefix's Wine server, started inside the player's namespace,
        and Wine's own services; ended, with every program of the prefix,
        when the test ends."""
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL, timeout=COMMAND_LIMIT)
        self.addCleanup(self.stop_wine)
        # It stays behind as a daemon: nothing may wait for its output to close.
        subprocess.run(pair.command(pair.player, ["wineserver", "-p"]), env=self.env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=COMMAND_LIMIT)
        subprocess.run(pair.command(pair.player, ["wine", "cmd", "/c", "exit"]), env=self.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=COMMAND_LIMIT)
        self.addCleanup(let_go_desktop, hold_desktop(pair.command(pair.player, []), env=self.env))

    def stop_wine(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL, timeout=COMMAND_LIMIT)

    def serve(self, pair, address):
        base = f"http://{SERVICE_NAME}:{SERVICE_PORT}/files/"
        self.root.resinfo(BASE_URL_PREFIX + base.encode())
        self.root.publish(CLIENT, STAND_IN_CLIENT)
        server = NamespaceServer(pair, self.root.path, address, SERVICE_PORT)
        self.addCleanup(server.close)
        return server, base

    def run_launcher(self, pair):
        """The launcher's exit code; what Wine said on the way is printed
        when it is not 0."""
        env = dict(self.env, KUVARO_CLIENT_LOG=windows_path(self.client_log))
        said = Work.folder / "wine-output.txt"
        with open(said, "wb") as output:
            process = subprocess.Popen(pair.command(pair.player, ["wine", LAUNCHER]), env=env,
                                       stdout=output, stderr=subprocess.STDOUT, process_group=0)
            try:
                code = process.wait(RUN_LIMIT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(10)
                raise AssertionError(f"the launcher did not end within {RUN_LIMIT}s")
        if code != 0:
            print(said.read_bytes()[-2000:].decode(errors="replace"), flush=True)
        return code

    def log_lines(self):
        """(stamp, text) of each line of the player's log."""
        lines = []
        for line in self.log.read_bytes().decode("cp1252").splitlines():
            stamp = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f")
            lines.append((stamp, line[24:]))
        return lines

    def assert_client_started(self, base):
        self.assertEqual((self.app_folder / CLIENT).read_bytes(), STAND_IN_CLIENT)
        record = self.client_log.read_bytes().split(b"---\n")[0].decode("cp1252").split("\n")
        self.assertEqual(record[0], APP_FOLDER_WIN + "\\kuvaro.exe " + base)

    def report_connect_time(self, what, server):
        """For the test's output, not judged: from the run's first log line
        to the first request the server saw."""
        arrivals = [arrived for arrived, _, _ in server.requests()]
        seconds = (arrivals[0] - self.log_lines()[0][0]).total_seconds()
        spread = (arrivals[-1] - arrivals[0]).total_seconds()
        print(f"\n{what}: first request {seconds:.3f} s after the run's first log line, "
              f"the last of {len(arrivals)} {spread:.3f} s after the first", flush=True)

    def test_a_network_with_ipv6_only(self):
        pair = self.network("six", f"{SERVER_IPV6} {SERVICE_NAME}\n")
        # No IPv4 at all on the player's side, not even loopback.
        pair.ip(pair.player, "addr", "del", "127.0.0.1/8", "dev", "lo")
        pair.address(pair.player, "v0", PLAYER_IPV6 + "/64")
        pair.address(pair.server, "v1", SERVER_IPV6 + "/64")
        server, base = self.serve(pair, SERVER_IPV6)
        self.start_wine(pair)
        self.assertEqual(self.run_launcher(pair), 0)
        self.assert_client_started(base)
        self.assertEqual([(path, host) for _, path, host in server.requests()],
                         [(p, f"{SERVICE_NAME}") for p in
                          (RESINFO, CLIENT_DIGEST_PATH, CLIENT_ARCHIVE_PATH)])
        self.assertEqual([text for _, text in self.log_lines()[1:]], ["connected over IPv6"])
        self.report_connect_time("IPv6 only", server)

    def test_a_name_whose_ipv6_address_goes_nowhere_is_reached_over_ipv4(self):
        # Nobody on the link holds the IPv6 address: a connect to it waits
        # for a neighbour that never answers (some 3 s) before it fails.
        pair = self.network("broken", f"{SERVER_IPV6} {SERVICE_NAME}\n{SERVER_IPV4} {SERVICE_NAME}\n")
        pair.address(pair.player, "v0", PLAYER_IPV6 + "/64")
        pair.address(pair.player, "v0", PLAYER_IPV4 + "/24")
        pair.address(pair.server, "v1", SERVER_IPV4 + "/24")
        server, base = self.serve(pair, SERVER_IPV4)
        self.start_wine(pair)
        self.assertEqual(self.run_launcher(pair), 0)
        self.assert_client_started(base)
        self.assertEqual([path for _, path, _ in server.requests()],
                         [RESINFO, CLIENT_DIGEST_PATH, CLIENT_ARCHIVE_PATH])
        # No failed connect: the IPv6 attempts were given up, not waited out.
        self.assertEqual([text for _, text in self.log_lines()[1:]],
                         ["connected over IPv4: IPv6 did not connect first"])
        self.report_connect_time("IPv6 broken, IPv4 working", server)

    def test_a_name_whose_ipv6_address_connects_and_never_answers_gives_way_to_ipv4(self):
        # The IPv6 path breaks after the handshake: the listener accepts and
        # stays silent. The first request waits out one receive limit, then
        # goes on over IPv4 in the same attempt; the rest start with IPv4.
        pair = self.network("silent", f"{SERVER_IPV6} {SERVICE_NAME}\n{SERVER_IPV4} {SERVICE_NAME}\n")
        pair.address(pair.player, "v0", PLAYER_IPV6 + "/64")
        pair.address(pair.player, "v0", PLAYER_IPV4 + "/24")
        pair.address(pair.server, "v1", SERVER_IPV6 + "/64")
        pair.address(pair.server, "v1", SERVER_IPV4 + "/24")
        silent = SilentListener(pair, SERVER_IPV6, SERVICE_PORT)
        self.addCleanup(silent.close)
        server, base = self.serve(pair, SERVER_IPV4)
        self.start_wine(pair)
        self.assertEqual(self.run_launcher(pair), 0)
        self.assert_client_started(base)
        self.assertEqual([path for _, path, _ in server.requests()],
                         [RESINFO, CLIENT_DIGEST_PATH, CLIENT_ARCHIVE_PATH])
        self.assertEqual(len(silent.connections()), 1)
        self.assertEqual([text for _, text in self.log_lines()[1:]],
                         ["connected over IPv6",
                          f"address failed: IPv6 [{SERVER_IPV6}]:{SERVICE_PORT}, connected, no answer, error=10060; "
                          "going on over IPv4"])
        self.report_connect_time("IPv6 silent, IPv4 working", server)


if __name__ == "__main__":
    unittest.main()

"""`kuvaro-publish check` on networks of its own (network namespaces, as
root), run where a player's launcher would be: with IPv6 only, and with a
service name whose IPv6 address goes nowhere beside a working IPv4 one. It
reaches the server as the launcher does, and says nothing of the family.

Environment (set by the ctest entry):
  KUVARO_PUBLISH      the native kuvaro-publish
  KUVARO_NGINX_PORT   a port (the servers' modules read it; nginx is not used here)
"""

import pathlib
import subprocess
import sys
import time
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests/support"))
from network_namespaces import (PLAYER_IPV4, PLAYER_IPV6, SERVER_IPV4, SERVER_IPV6, NamespacePair,  # noqa: E402
                                NamespaceServer, namespaces_usable)
from test_check_servers import CHECK_LIMIT, PUBLISH, Publication, problem_lines  # noqa: E402

SERVICE_NAME = "kuvaro-netns.test"
PORT = 47991

SKIP = None


def setUpModule():
    global SKIP
    SKIP = namespaces_usable()


class CheckInNamespaces(unittest.TestCase):
    def setUp(self):
        if SKIP:
            self.skipTest(SKIP)
        self.publication = Publication(PORT, base_url=f"http://{SERVICE_NAME}:{PORT}/client/")
        self.addCleanup(self.publication.close)

    def network(self, tag, hosts):
        pair = NamespacePair(tag, hosts)
        self.addCleanup(pair.close)
        return pair

    def check(self, pair):
        """The check's exit code and output, with the time it took printed."""
        began = time.monotonic()
        done = subprocess.run(pair.command(pair.player, [PUBLISH, "check", f"http://{SERVICE_NAME}:{PORT}"]),
                              capture_output=True, timeout=CHECK_LIMIT)
        print(f"\n{self.id().rsplit('.', 1)[-1]}: the check took {time.monotonic() - began:.3f} s", flush=True)
        return done.returncode, done.stdout.decode(errors="replace")

    def serve(self, pair, address):
        server = NamespaceServer(pair, self.publication.path, address, PORT)
        self.addCleanup(server.close)
        return server

    def test_a_network_with_ipv6_only(self):
        pair = self.network("c6", f"{SERVER_IPV6} {SERVICE_NAME}\n")
        pair.ip(pair.player, "addr", "del", "127.0.0.1/8", "dev", "lo")
        pair.address(pair.player, "v0", PLAYER_IPV6 + "/64")
        pair.address(pair.server, "v1", SERVER_IPV6 + "/64")
        server = self.serve(pair, SERVER_IPV6)
        code, out = self.check(pair)
        self.assertEqual((code, problem_lines(out)), (0, []), out)
        self.assertEqual({host for _, _, host in server.requests()}, {f"{SERVICE_NAME}"})

    def test_a_name_whose_ipv6_address_goes_nowhere_is_checked_over_ipv4(self):
        pair = self.network("cb", f"{SERVER_IPV6} {SERVICE_NAME}\n{SERVER_IPV4} {SERVICE_NAME}\n")
        pair.address(pair.player, "v0", PLAYER_IPV6 + "/64")
        pair.address(pair.player, "v0", PLAYER_IPV4 + "/24")
        pair.address(pair.server, "v1", SERVER_IPV4 + "/24")
        server = self.serve(pair, SERVER_IPV4)
        code, out = self.check(pair)
        self.assertEqual((code, problem_lines(out)), (0, []), out)
        self.assertIn("/1/resinfo-release1.txt", [path for _, path, _ in server.requests()])


if __name__ == "__main__":
    unittest.main()

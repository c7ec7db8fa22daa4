"""The launcher with IPv6 addresses in its URLs: a redirect of the resource
information to an IPv6 address in brackets, and a base address that names
one, served by Python's http.server on [::1]; the Host line carries the
address with its port, and the player's log says the run connected over
IPv6."""

import socket
import unittest

from published import BASE_URL_PREFIX, CLIENT, RESINFO
from harness import CLIENT_ARCHIVE_PATH, CLIENT_DIGEST_PATH
from harness import (APP_FOLDER, APP_FOLDER_WIN, STAND_IN_CLIENT, LauncherTestCase, PythonServer, _ThreadingServer,
                     end_clients, leftover_temp_files, reset_app_folder)

RUN_LIMIT = 90
LOG = APP_FOLDER.parent / "launcher.log"


class _Ipv6Server(_ThreadingServer):
    address_family = socket.AF_INET6


class Ipv6PythonServer(PythonServer):
    """The harness's server on [::1], on a port of its own; each request's
    Host line is kept beside its path."""

    def __init__(self, root):
        super().__init__(root, port=0, make_server=lambda _, handler: _Ipv6Server(("::1", 0), handler))
        self.port = self.httpd.server_address[1]
        self.hosts = []
        for path in (RESINFO, CLIENT_DIGEST_PATH, CLIENT_ARCHIVE_PATH):
            self.rules[path] = self._noting_host

    def _noting_host(self, handler):
        self.hosts.append((handler.path, handler.headers.get("Host")))
        return super(type(handler), handler).do_GET()

    def url(self, path):
        return f"http://[::1]:{self.port}{path}"


class Ipv6Literals(LauncherTestCase):
    def log_text(self):
        return LOG.read_bytes().decode("cp1252", errors="replace") if LOG.exists() else ""

    def test_a_redirect_and_a_base_address_to_an_ipv6_address(self):
        reset_app_folder()
        if LOG.exists():
            LOG.unlink()
        ipv6 = self.serve(Ipv6PythonServer)
        base = ipv6.url("/files/")
        self.root.resinfo(BASE_URL_PREFIX + base.encode())
        self.root.publish(CLIENT, STAND_IN_CLIENT)
        # The service host is an IPv4 address; its answer sends the launcher on.
        ipv4 = self.serve()

        def moved(handler):
            handler.send_response(302)
            handler.send_header("Location", ipv6.url(RESINFO))
            handler.end_headers()
        ipv4.rules[RESINFO] = moved

        launcher = self.launch()
        self.assertEqual(launcher.wait(RUN_LIMIT), 0)
        self.assertEqual(self.probe.state()["client"], 1)
        self.assertEqual(ipv4.paths(), [RESINFO])
        host = f"[::1]:{ipv6.port}"
        self.assertEqual(ipv6.hosts, [(RESINFO, host), (CLIENT_DIGEST_PATH, host),
                                      (CLIENT_ARCHIVE_PATH, host)])
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), STAND_IN_CLIENT)
        # The client is handed the base address as it was published.
        record = self.client_log.read_bytes().split(b"---\n")[0].decode("cp1252").split("\n")
        self.assertEqual(record[0], APP_FOLDER_WIN + "\\kuvaro.exe " + base)
        self.assertEqual(leftover_temp_files(), [])
        # Once per run, though three requests went over IPv6.
        self.assertEqual(self.log_text().count("connected over IPv6"), 1, self.log_text())
        end_clients(self.probe)


if __name__ == "__main__":
    unittest.main()

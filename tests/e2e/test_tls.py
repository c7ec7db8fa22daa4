"""The launcher over HTTPS: nginx with the shipped TLS settings, serving
certificates of a test authority made here with openssl and trusted in the
test prefix's own root store (never the machine's), for the time of the test.
One launcher reaches its service host over TLS; another, on plain HTTP, is
redirected there. Refused certificates and downgrades are failed attempts
with their reason in the player's log; a stalled TLS server cannot hold a
closed launcher."""

import os
import pathlib
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

from published import BASE_URL_PREFIX, CLIENT, RESINFO
from harness import (APP_FOLDER, SERVER_START_LIMIT, STAND_IN_CLIENT, LauncherTestCase, Nginx, PythonServer,
                     _ThreadingServer, end_clients, end_clients_if_any, leftover_temp_files,
                     reset_app_folder, start_listening, wait_until, windows_path)
from proxy_settings import DIRECT, PROXY, USER_CONNECTIONS, Squid, clear_settings, set_setting, user_settings
from tls_authority import TestAuthority

TLS_LAUNCHER = os.environ["KUVARO_TLS_LAUNCHER"]
TLS_PORT = int(os.environ["KUVARO_TLS_PORT"])
PLAIN_PORT = int(os.environ["KUVARO_SERVICE_PORT"])
TRUST_ROOT = os.environ["KUVARO_TRUST_ROOT"]
PROXY_PORT = int(os.environ["KUVARO_PROXY_PORT"])
# The name the TLS launcher's service host and the certificates carry:
# Windows matches DNS names, never an address.
TLS_HOST = "localhost"
TLS_ORIGIN = f"https://{TLS_HOST}:{TLS_PORT}"
CLIENT_PATH = "/files/" + CLIENT
RUN_LIMIT = 90
# A closed window ends the launcher within this, whatever a request is waiting for.
CLOSE_LIMIT = 2
LOG = APP_FOLDER.parent / "launcher.log"

# Random bytes, so that the archive is as large as the file.
LARGE_ARCHIVE_BYTES = 64 * 1024 * 1024
OLD_CLIENT = STAND_IN_CLIENT + b"\0old release"
NEW_CLIENT = STAND_IN_CLIENT + b"\0new release"

# What Windows' certificate checks answer for each refused certificate.
CERT_E_EXPIRED = 0x800B0101
CERT_E_UNTRUSTEDROOT = 0x800B0109
CERT_E_CHAINING = 0x800B010A
CERT_E_CN_NO_MATCH = 0x800B010F


def trust_root(action, der):
    result = subprocess.run(["wine", TRUST_ROOT, action, windows_path(der)], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"trust_root {action} failed: {result.stderr.decode(errors='replace')}")


AUTHORITY = None


def setUpModule():
    global AUTHORITY
    AUTHORITY = TestAuthority(TLS_HOST)
    trust_root("add", AUTHORITY.ca_der)


def tearDownModule():
    try:
        trust_root("remove", AUTHORITY.ca_der)
    finally:
        AUTHORITY.close()


class TlsNginx(Nginx):
    """The harness's nginx, serving over TLS with `certificate`."""

    def __init__(self, root, certificate, port=TLS_PORT):
        self._tmp = tempfile.TemporaryDirectory(prefix="kuvaro-nginx-")
        work = pathlib.Path(self._tmp.name)
        self.access_log = work / "access.log"
        serve = pathlib.Path(__file__).resolve().parents[2] / "scripts/nginx-serve"
        cert, key = certificate
        previous = {name: os.environ.get(name) for name in ("KUVARO_TLS_CERT", "KUVARO_TLS_KEY")}
        os.environ.update(KUVARO_TLS_CERT=str(cert), KUVARO_TLS_KEY=str(key))
        try:
            self.process = start_listening([str(serve), str(root.path), str(port), str(work)], port,
                                           SERVER_START_LIMIT)
        finally:
            for name, value in previous.items():
                if value is None:
                    os.environ.pop(name)
                else:
                    os.environ[name] = value


class _TlsServer(_ThreadingServer):
    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    # The handshake runs in the request's own thread, on its first read, so
    # that a client that stalls in it holds nobody else up.
    def get_request(self):
        sock, address = super().get_request()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address


class TlsPythonServer(PythonServer):
    """The harness's Python server over TLS, for answers of a test's own."""

    def __init__(self, root, certificate, port=TLS_PORT):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*certificate)
        super().__init__(root, port, lambda address, handler: _TlsServer(address, handler, context))


class SilentListener:
    """Takes connections and never sends or reads a byte: a server that
    stalls in the handshake."""

    def __init__(self, port=TLS_PORT):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(8)
        self.accepted = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                connection, _ = self.sock.accept()
            except OSError:
                return
            self.accepted.append(connection)

    def close(self):
        # A thread waiting in accept holds the port until it is woken.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(5)
        for connection in self.accepted:
            connection.close()


def log_text():
    return LOG.read_bytes().decode("cp1252") if LOG.exists() else ""


class Https(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.addCleanup(end_clients_if_any, self.probe)
        LOG.unlink(missing_ok=True)
        self.good = AUTHORITY.server("good")

    def client_starts(self):
        return [r for r in self.client_log.read_bytes().split(b"---\n") if r.strip()]

    def publish(self, client, origin=TLS_ORIGIN):
        self.root.resinfo(BASE_URL_PREFIX + f"{origin}/files/".encode())
        self.root.publish(CLIENT, client)

    def expect_failed_attempts(self, launcher, reason, attempts=2):
        """The window stays while the same refusal repeats in the log."""
        try:
            wait_until(lambda: log_text().count(reason) >= attempts, RUN_LIMIT, what=f"{attempts} times {reason!r}")
        except AssertionError as failure:
            raise AssertionError(f"{failure}; the log holds:\n{log_text()}") from None
        self.assertTrue(launcher.running())
        self.assertEqual(self.probe.state()["visible"], 1)

    def close_and_expect_nothing_installed(self, launcher):
        self.probe.ask("close")
        self.assertEqual(launcher.wait(CLOSE_LIMIT + 1), 0)
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
        self.assertEqual(self.client_starts(), [])
        self.assertEqual(leftover_temp_files(), [])

    def test_first_run_and_update_over_https(self):
        reset_app_folder()
        nginx = self.serve(TlsNginx, certificate=self.good)
        for client in (OLD_CLIENT, NEW_CLIENT):
            with self.subTest(client=client[-11:]):
                self.publish(client)
                self.client_log.write_bytes(b"")
                self.assertEqual(self.launch(program=TLS_LAUNCHER).wait(RUN_LIMIT), 0)
                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), client)
                self.assertEqual(len(self.client_starts()), 1)
                end_clients(self.probe)
        self.assertEqual(nginx.paths(), [RESINFO, CLIENT_PATH + ".md5", CLIENT_PATH + ".gz"] * 2)
        self.assertEqual(leftover_temp_files(), [])
        self.assertNotIn("tls", log_text())

    def test_first_run_and_update_through_the_players_proxy_go_in_a_tunnel(self):
        squid = Squid(PROXY_PORT)
        self.addCleanup(squid.close)
        clear_settings()
        self.addCleanup(clear_settings)
        set_setting(USER_CONNECTIONS, "DefaultConnectionSettings",
                    user_settings(DIRECT | PROXY, proxy=f"127.0.0.1:{PROXY_PORT}"))
        reset_app_folder()
        nginx = self.serve(TlsNginx, certificate=self.good)
        for client in (OLD_CLIENT, NEW_CLIENT):
            with self.subTest(client=client[-11:]):
                self.publish(client)
                self.client_log.write_bytes(b"")
                self.assertEqual(self.launch(program=TLS_LAUNCHER).wait(RUN_LIMIT), 0, log_text())
                self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), client)
                end_clients(self.probe)
        # The proxy saw only tunnels to the server, by its name; inside them
        # the server's certificate was checked for that name and the
        # requests went as they go straight.
        tunnels = squid.requests()
        self.assertGreaterEqual(len(tunnels), 6)
        self.assertEqual(set(tunnels), {("TCP_TUNNEL/200", "CONNECT", f"{TLS_HOST}:{TLS_PORT}")})
        self.assertEqual(nginx.paths(), [RESINFO, CLIENT_PATH + ".md5", CLIENT_PATH + ".gz"] * 2)

    def test_large_archive_over_https_is_checked_and_installed(self):
        # Thousands of records, most of them arriving several to a receive:
        # any byte lost or repeated between them fails the digest.
        client = STAND_IN_CLIENT + os.urandom(LARGE_ARCHIVE_BYTES)
        reset_app_folder({CLIENT: OLD_CLIENT})
        self.publish(client)
        self.assertGreater((self.root.path / CLIENT_PATH.lstrip("/")).with_suffix(".exe.gz").stat().st_size,
                           LARGE_ARCHIVE_BYTES)
        nginx = self.serve(TlsNginx, certificate=self.good)
        started = time.monotonic()
        self.assertEqual(self.launch(program=TLS_LAUNCHER).wait(RUN_LIMIT), 0)
        print(f"  64 MiB over HTTPS: run took {time.monotonic() - started:.1f}s", flush=True)
        end_clients(self.probe)
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), client)
        self.assertEqual(nginx.paths(), [RESINFO, CLIENT_PATH + ".md5", CLIENT_PATH + ".gz"])

    def test_plain_resource_information_redirected_to_https_is_followed(self):
        reset_app_folder()
        self.publish(OLD_CLIENT)
        front = self.serve(PythonServer, port=PLAIN_PORT)

        def moved(handler):
            handler.send_response(301)
            handler.send_header("Location", TLS_ORIGIN + RESINFO)
            handler.end_headers()
        front.rules[RESINFO] = moved
        nginx = self.serve(TlsNginx, certificate=self.good)
        self.assertEqual(self.launch().wait(RUN_LIMIT), 0)
        end_clients(self.probe)
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
        self.assertEqual(front.paths(), [RESINFO])
        self.assertEqual(nginx.paths(), [RESINFO, CLIENT_PATH + ".md5", CLIENT_PATH + ".gz"])

    def test_refused_certificates_are_failed_attempts_and_send_no_request(self):
        cases = [
            ("for another host name", dict(dns="elsewhere.example"), CERT_E_CN_NO_MATCH),
            ("expired", dict(expired=True), CERT_E_EXPIRED),
            ("self-signed", dict(issuer=None), CERT_E_UNTRUSTEDROOT),
            ("from an authority the system does not trust", dict(issuer="stranger"), CERT_E_CHAINING),
        ]
        for name, options, code in cases:
            with self.subTest(certificate=name):
                reset_app_folder({CLIENT: OLD_CLIENT})
                LOG.unlink(missing_ok=True)
                self.client_log.write_bytes(b"")
                self.publish(NEW_CLIENT)
                nginx = TlsNginx(self.root, AUTHORITY.server(name.split()[0], **options))
                try:
                    launcher = self.launch(program=TLS_LAUNCHER)
                    self.expect_failed_attempts(launcher, f"tls certificate error=0x{code:08x}")
                    self.close_and_expect_nothing_installed(launcher)
                    # Nothing went over a connection whose server was not verified.
                    self.assertEqual(nginx.paths(), [])
                finally:
                    nginx.close()

    def test_redirect_from_https_to_plain_http_is_refused(self):
        reset_app_folder({CLIENT: OLD_CLIENT})
        self.publish(NEW_CLIENT, origin=f"http://127.0.0.1:{PLAIN_PORT}")
        plain = self.serve(PythonServer, port=PLAIN_PORT)
        front = self.serve(TlsPythonServer, certificate=self.good)

        # The Location as the log must not hold it: a line end with a forged
        # line after it, and a token in its query.
        location = f"http://127.0.0.1:{PLAIN_PORT}{RESINFO}\n2027-01-01 00:00:00.000 forged?token=s3cr3t"

        def downgraded(handler):
            handler.wfile.write(f"HTTP/1.0 302 Found\r\nLocation: {location}\r\n\r\n".encode())
        front.rules[RESINFO] = downgraded
        launcher = self.launch(program=TLS_LAUNCHER)
        self.expect_failed_attempts(launcher, "redirect from https refused")
        self.close_and_expect_nothing_installed(launcher)
        self.assertEqual(plain.paths(), [])
        self.assertGreaterEqual(front.paths().count(RESINFO), 2)
        refusals = [line for line in log_text().split("\r\n") if "redirect from https refused" in line]
        self.assertGreaterEqual(len(refusals), 2)
        for line in refusals:
            self.assertTrue(line.endswith(f"redirect from https refused: http://127.0.0.1:{PLAIN_PORT}{RESINFO}"
                                          "\\x0a2027-01-01 00:00:00.000 forged?"), line)
        self.assertNotIn("s3cr3t", log_text())
        self.assertNotIn("\n2027-01-01", log_text())

    def test_closing_while_a_tls_server_stalls_ends_the_launcher_at_once(self):
        for stage in ("in the handshake", "after the handshake"):
            with self.subTest(stage=stage):
                reset_app_folder({CLIENT: OLD_CLIENT})
                self.client_log.write_bytes(b"")
                self.publish(NEW_CLIENT)
                released = threading.Event()
                self.addCleanup(released.set)
                if stage == "in the handshake":
                    server = SilentListener()
                    arrived = lambda: server.accepted
                else:
                    server = TlsPythonServer(self.root, self.good)
                    server.rules[RESINFO] = lambda handler: released.wait(RUN_LIMIT)
                    arrived = lambda: RESINFO in server.paths()
                try:
                    launcher = self.launch(program=TLS_LAUNCHER)
                    wait_until(arrived, RUN_LIMIT, what="the launcher's connection")
                    self.probe.ask("close")
                    self.assertEqual(launcher.wait(CLOSE_LIMIT), 0)
                    self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
                    self.assertEqual(self.client_starts(), [])
                finally:
                    released.set()
                    server.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""`kuvaro-publish check https://...`: nginx with the shipped TLS settings and
certificates of a test authority that only --ca makes trusted, and scripted
servers inside TLS for the redirects between the schemes.

Environment (set by the ctest entry):
  KUVARO_PUBLISH      the native kuvaro-publish
  KUVARO_NGINX_PORT   a loopback port for nginx over TLS
"""

import json
import os
import pathlib
import socket
import ssl
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from test_check_servers import (ARCHIVE, DIGEST, NGINX_PORT, NGINX_START_LIMIT, RESINFO, ROOT,  # noqa: E402
                                Publication, ScriptedServer, problem_lines, redirect_to, run_check)
from server_process import start_listening, stop  # noqa: E402
from tls_authority import TestAuthority  # noqa: E402

# Certificates name DNS hosts; the test authority's carry this one.
HOST = "localhost"
ORIGIN = f"https://{HOST}:{NGINX_PORT}"


class TlsScriptedServer(ScriptedServer):
    """The scripted server with each connection inside TLS."""

    def __init__(self, publication, certificate):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(*certificate)
        super().__init__(publication)

    def _answer(self, connection):
        connection.settimeout(30)
        try:
            wrapped = self.context.wrap_socket(connection, server_side=True)
        except (OSError, ssl.SSLError):
            connection.close()
            return
        super()._answer(wrapped)


AUTHORITY = None


def setUpModule():
    global AUTHORITY
    AUTHORITY = TestAuthority(HOST)


def tearDownModule():
    AUTHORITY.close()


class CheckOverHttps(unittest.TestCase):
    def setUp(self):
        self.publication = Publication(NGINX_PORT, base_url=f"{ORIGIN}/client/")
        self.addCleanup(self.publication.close)
        self.ca = ["--ca", str(AUTHORITY.ca_pem)]

    def serve_with_nginx(self, certificate=None):
        """nginx on NGINX_PORT, over TLS with `certificate` ((cert, key)), or
        plain HTTP without one."""
        work = tempfile.TemporaryDirectory(prefix="kuvaro-nginx-")
        self.addCleanup(work.cleanup)
        env = dict(os.environ)
        if certificate:
            env.update(KUVARO_TLS_CERT=str(certificate[0]), KUVARO_TLS_KEY=str(certificate[1]))
        nginx = start_listening([str(ROOT / "scripts/nginx-serve"), str(self.publication.path), str(NGINX_PORT),
                                 work.name], NGINX_PORT, NGINX_START_LIMIT, env=env)
        self.addCleanup(stop, nginx)
        return pathlib.Path(work.name) / "access.log"

    def test_a_sound_https_deployment_is_healthy_with_its_authority(self):
        log = self.serve_with_nginx(AUTHORITY.server("good"))
        code, out, err = run_check(ORIGIN, *self.ca, "--json")
        report = json.loads(out)
        self.assertEqual((code, report["problems"], err), (0, [], ""), out)
        self.assertEqual(report["target"], ORIGIN)
        self.assertEqual([(r["url"], r["status"]) for r in report["resources"]], [
            (ORIGIN + RESINFO, 200), (f"{ORIGIN}/client/kuvaro.exe.md5", 200), (f"{ORIGIN}/client/kuvaro.exe.gz", 200),
        ])
        # Asked as a launcher built for the https:// service host asks.
        self.assertIn(f"KUVARO; OS2/6.1.7601; {ORIGIN}/)", log.read_text())
        self.assertIn('check="kuvaro-publish check"', log.read_text())

    def test_each_server_a_launcher_refuses_is_one_problem_with_its_reason(self):
        other = dict(dns="other.example")
        cases = [
            # (name, certificate options or None for plain HTTP, --ca given, kind, words in the line, host)
            ("an authority the system does not know, without --ca", {}, False, "certificate",
             "unable to get local issuer certificate", HOST),
            ("another host name", dict(dns="elsewhere.example"), True, "certificate", "hostname mismatch", HOST),
            ("expired", dict(expired=True), True, "certificate", "certificate has expired", HOST),
            ("self-signed", dict(issuer=None), True, "certificate", "self-signed certificate", HOST),
            ("from another authority", dict(issuer="stranger"), True, "certificate",
             "unable to get local issuer certificate", HOST),
            ("plain HTTP on the https:// port", None, True, "tls", "no TLS 1.2 or later with", HOST),
            # The system reads these as 127.0.0.1, but no certificate can be
            # matched to them, so they are refused before any handshake.
            ("two-part IPv4 host", other, True, "certificate", "neither a name nor a dotted-quad", "127.1"),
            ("one-number IPv4 host", other, True, "certificate", "neither a name nor a dotted-quad", "2130706433"),
            ("dotted-quad host, certificate for a name", other, True, "certificate", "IP address mismatch",
             "127.0.0.1"),
        ]
        for name, options, with_ca, kind, words, host in cases:
            with self.subTest(name):
                self.serve_with_nginx(None if options is None else AUTHORITY.server(name.split()[0], **options))
                origin = f"https://{host}:{NGINX_PORT}"
                code, out, err = run_check(origin, *(self.ca if with_ca else []))
                lines = problem_lines(out)
                self.assertEqual((code, len(lines), err), (1, 1, ""), out)
                self.assertTrue(lines[0].startswith(f"PROBLEM [{kind}] {origin}{RESINFO}: "), lines[0])
                self.assertIn(words, lines[0])
                self.assertIn(". Fix: ", lines[0])
                self.doCleanups()
                self.setUp()

    def test_redirects_between_the_schemes(self):
        good = AUTHORITY.server("good")
        self.serve_with_nginx(good)
        plain = ScriptedServer(self.publication)
        self.addCleanup(plain.close)
        plain_origin = f"http://127.0.0.1:{plain.port}"

        # Into TLS is followed, as the launcher follows it.
        plain.changes = {RESINFO: redirect_to(ORIGIN + RESINFO)}
        code, out, _ = run_check(plain_origin, *self.ca)
        self.assertEqual((code, problem_lines(out)), (0, []), out)

        # Out of it is refused, for any resource.
        secure = TlsScriptedServer(None, good)
        self.addCleanup(secure.close)
        secure_origin = f"https://{HOST}:{secure.port}"
        secure.publication = Publication(secure.port, base_url=f"{secure_origin}/client/")
        self.addCleanup(secure.publication.close)
        for path in (RESINFO, DIGEST, ARCHIVE):
            with self.subTest(path=path):
                secure.changes = {path: redirect_to(plain_origin + path)}
                code, out, _ = run_check(secure_origin, *self.ca)
                lines = problem_lines(out)
                self.assertEqual((code, len(lines)), (1, 1), out)
                self.assertTrue(lines[0].startswith(f"PROBLEM [redirect-downgrade] {secure_origin}{path}: "), lines[0])
                self.assertIn(f"-> {plain_origin}{path}", lines[0])

    def test_a_handshake_that_stalls_or_a_missing_ca_file_stop_the_check(self):
        with socket.create_server(("127.0.0.1", 0)) as silent:
            code, out, _ = run_check(f"https://127.0.0.1:{silent.getsockname()[1]}", "--timeout", "1", "--json")
            report = json.loads(out)
            self.assertEqual((code, [p["kind"] for p in report["problems"]]), (5, ["network"]), out)
            self.assertIn("no TLS handshake with 127.0.0.1", report["problems"][0]["message"])
            self.assertIn("within 1 s", report["problems"][0]["message"])

        for args, expected in [(["--ca", str(AUTHORITY.path / "absent.pem")], 3),
                               (["--ca", str(AUTHORITY.path / "ca.cnf")], 3),
                               (["--ca", str(AUTHORITY.ca_pem), "--webroot", str(self.publication.path)], 2)]:
            with self.subTest(args=args[-1]):
                code, out, err = run_check(*([ORIGIN] if "--webroot" not in args else []), *args)
                self.assertEqual((code, out), (expected, ""), err)
                self.assertIn(args[1] if expected == 3 else "--ca", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)

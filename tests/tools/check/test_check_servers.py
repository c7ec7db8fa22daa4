"""`kuvaro-publish check` against real servers: nginx with the shipped
configuration, and a scripted server broken in one way at a time.

Environment (set by the ctest entry):
  KUVARO_PUBLISH      the native kuvaro-publish
  KUVARO_NGINX_PORT   a loopback port for nginx
"""

import fcntl
import gzip
import hashlib
import http.client
import json
import os
import pathlib
import re
import resource
import shutil
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests/support"))
from server_process import start_listening, stop  # noqa: E402

PUBLISH = os.environ["KUVARO_PUBLISH"]
NGINX_PORT = int(os.environ["KUVARO_NGINX_PORT"])
CHECK_LIMIT = 120
NGINX_START_LIMIT = 10
STOPPED = 86  # the exit status of a run ended at its stop point (KUVARO_PUBLISH_STOP_AT)


def as_program(data):
    """`data` with the least of a Windows program's headers over its start
    (an MZ header naming a PE signature right after it), as kuvaro-publish
    insists on."""
    data = data.ljust(0x44, b"\0")
    return b"MZ" + data[2:0x3C] + (0x40).to_bytes(4, "little") + b"PE\0\0" + data[0x44:]


CLIENT = as_program(b"MZ stand-in client " + bytes(range(256)) * 400)


def with_version(texts, tail):
    """A PE32 program of one section holding a version resource with
    `texts` (key to value) in one string table, `tail` after it: the tool
    tells the launcher by the names there."""
    def pad4(b):
        return b + b"\0" * (-len(b) % 4)

    def block(key, kind, value, value_length, children=b""):
        body = pad4(b"\0" * 6 + (key + "\0").encode("utf-16-le")) + value
        if children:
            body = pad4(body) + children
        return len(body).to_bytes(2, "little") + value_length.to_bytes(2, "little") + kind.to_bytes(2, "little") + \
            body[6:]

    strings = b""
    for key, value in texts.items():
        strings = pad4(strings) + block(key, 1, (value + "\0").encode("utf-16-le"), len(value) + 1)
    fixed = (0xFEEF04BD).to_bytes(4, "little") + (0x10000).to_bytes(4, "little") * 2 + bytes(40)
    info = block("VS_VERSION_INFO", 0, fixed, 52, pad4(block("StringFileInfo", 1, b"", 0,
                                                              block("041104B0", 1, b"", 0, strings))))
    le = lambda value, width=4: value.to_bytes(width, "little")
    directory = lambda entry_id, target: bytes(14) + le(1, 2) + le(entry_id) + le(target)
    tree = directory(16, 0x80000000 | 24) + directory(1, 0x80000000 | 48) + directory(0x411, 72) + \
        le(0x1000 + 88) + le(len(info)) + bytes(8)
    section = tree + info
    section += b"\0" * (-len(section) % 0x200)
    head = bytearray(0x200)
    head[0:2] = b"MZ"
    head[0x3C:0x40] = le(0x40)
    head[0x40:0x44] = b"PE\0\0"
    head[0x44:0x58] = le(0x14C, 2) + le(1, 2) + bytes(12) + le(0xE0, 2) + le(0x102, 2)
    head[0x58:0x5A] = le(0x10B, 2)
    head[0x58 + 92:0x58 + 96] = le(16)
    head[0x58 + 112:0x58 + 120] = le(0x1000) + le(len(section))
    head[0x138:0x138 + 24] = b".rsrc\0\0\0" + le(len(section)) + le(0x1000) + le(len(section)) + le(0x200)
    return bytes(head) + section + tail


TOOL = as_program(b"MZ some other tool " + bytes(range(256)) * 40)
NAMED_CLIENT = with_version({"InternalName": "kuvaro", "OriginalFilename": "kuvaro.exe"}, b"a client")
LAUNCHER = with_version({"InternalName": "kuvaro-launcher", "OriginalFilename": "kuvaro-launcher.exe"},
                        b"stand-in launcher " + bytes(range(255, -1, -1)) * 300)

RESINFO = "/1/resinfo-release1.txt"
DIGEST = "/client/kuvaro.exe.md5"
ARCHIVE = "/client/kuvaro.exe.gz"
LAUNCHER_DIGEST = "/client/kuvaro-launcher.exe.md5"
LAUNCHER_ARCHIVE = "/client/kuvaro-launcher.exe.gz"

LAUNCHER_USER_AGENT = b"User-Agent: Mozilla/4.0 (compatible; Q-ORB KUVARO; OS2/6.1.7601; http://127.0.0.1:%d/)\r\n"


def run_check(*args, timeout=CHECK_LIMIT):
    done = subprocess.run([PUBLISH, "check", *args], capture_output=True, timeout=timeout)
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def problem_lines(output):
    return [line for line in output.splitlines() if line.startswith("PROBLEM")]


class Publication:
    """A web root with the stand-in client published by kuvaro-publish."""

    def __init__(self, port, versioned=False, sign_key=None, client=CLIENT, base_url=None, launcher=None):
        self._tmp = tempfile.TemporaryDirectory(prefix="kuvaro-check-")
        # As a real site's: the web server's user reaches the web root.
        pathlib.Path(self._tmp.name).chmod(0o755)
        self.path = pathlib.Path(self._tmp.name) / "www"
        source = pathlib.Path(self._tmp.name) / "source"
        source.mkdir()
        (source / "kuvaro.exe").write_bytes(client)
        command = [PUBLISH, "--source", str(source), "--webroot", str(self.path),
                   "--base-url", base_url or f"http://127.0.0.1:{port}/client/"]
        if versioned:
            command.append("--versioned")
        if sign_key:
            command += ["--sign-key", str(sign_key)]
        if launcher:
            (source / "kuvaro-launcher.exe").write_bytes(launcher)
            command += ["--launcher", str(source / "kuvaro-launcher.exe")]
        subprocess.run(command, check=True, capture_output=True)

    def read(self, url_path):
        file = self.path / url_path.lstrip("/")
        return file.read_bytes() if file.is_file() else None

    def close(self):
        self._tmp.cleanup()


class ScriptedServer:
    """Answers from a web root, byte for byte as told: each answer is built
    as (status, header lines, body) and may be changed per path, or replaced
    by raw bytes, or never given (a stalled server)."""

    def __init__(self, publication, address="127.0.0.1"):
        self.publication = publication
        self.changes = {}    # path -> function(status, headers, body) -> (status, headers, body) or bytes
        self.requests = []
        family = socket.AF_INET6 if ":" in address else socket.AF_INET
        self.listener = socket.create_server((address, 0), family=family)
        self.port = self.listener.getsockname()[1]
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.listener.settimeout(0.2)
        while not self.stop.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    def _answer(self, connection):
        with connection:
            connection.settimeout(30)
            head = b""
            while b"\r\n\r\n" not in head:
                data = connection.recv(1024)
                if not data:
                    return
                head += data
            self.requests.append(head)
            path = head.split(b" ")[1].decode()
            body = self.publication.read(path)
            if body is None:
                answer = (404, ["Content-Type: text/plain", "Content-Length: 9"], b"not found")
            else:
                answer = (200, ["Content-Type: application/octet-stream", f"Content-Length: {len(body)}",
                                "Cache-Control: no-cache"], body)
            change = self.changes.get(path)
            if change is not None:
                answer = change(*answer)
            if answer is None:  # stalled: hold the connection without a word
                self.stop.wait(60)
                return
            if not isinstance(answer, bytes):
                status, headers, body = answer
                reasons = {200: "OK", 302: "Found", 403: "Forbidden", 404: "Not Found",
                           500: "Internal Server Error"}
                answer = (f"HTTP/1.1 {status} {reasons.get(status, 'Other')}\r\n" + "".join(h + "\r\n" for h in headers)
                          + "Connection: close\r\n\r\n").encode() + body
            try:
                connection.sendall(answer)
            except OSError:
                pass

    def close(self):
        self.stop.set()
        self.thread.join(5)
        self.listener.close()


def replace_header(headers, name, value=None):
    kept = [h for h in headers if not h.lower().startswith(name.lower() + ":")]
    return kept + ([f"{name}: {value}"] if value is not None else [])


def new_body(transform, keep_length=False):
    def change(status, headers, body):
        changed = transform(body)
        if not keep_length:
            headers = replace_header(headers, "Content-Length", str(len(changed)))
        return status, headers, changed
    return change


def gzip_encoded(status, headers, body):
    packed = gzip.compress(body)
    return status, replace_header(replace_header(headers, "Content-Length", str(len(packed))),
                                  "Content-Encoding", "gzip"), packed


def chunked(status, headers, body):
    framed = b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)
    return status, replace_header(replace_header(headers, "Content-Length"), "Transfer-Encoding", "chunked"), framed


def redirect_to(location):
    def change(status, headers, body):
        return 302, [f"Location: {location}", "Content-Length: 0"], b""
    return change


def answered(status):
    def change(*_):
        return status, ["Content-Type: text/html", "Content-Length: 5"], b"error"
    return change


def damaged(body):
    middle = len(body) // 2
    return body[:middle] + bytes(b ^ 0x5A for b in body[middle:middle + 64]) + body[middle + 64:]


def headers_changed(**fields):
    def change(status, headers, body):
        for name, value in fields.items():
            headers = replace_header(headers, name.replace("_", "-"), value)
        return status, headers, body
    return change


class CheckAgainstNginx(unittest.TestCase):
    def serve_with_nginx(self, publication):
        work = tempfile.TemporaryDirectory(prefix="kuvaro-nginx-")
        self.addCleanup(work.cleanup)
        nginx = start_listening([str(ROOT / "scripts/nginx-serve"), str(publication.path), str(NGINX_PORT), work.name],
                                NGINX_PORT, NGINX_START_LIMIT)
        self.addCleanup(stop, nginx)
        return pathlib.Path(work.name) / "access.log"

    def test_shipped_configuration_is_healthy(self):
        for versioned in (False, True):
            with self.subTest(versioned=versioned):
                publication = Publication(NGINX_PORT, versioned=versioned, launcher=LAUNCHER)
                self.addCleanup(publication.close)
                log = self.serve_with_nginx(publication)
                code, out, err = run_check(f"http://127.0.0.1:{NGINX_PORT}")
                self.assertEqual((code, problem_lines(out), err), (0, [], ""), out)
                self.assertIn("healthy", out.splitlines()[-1])
                # The log shows which requests came from a launcher.
                self.assertIn('client_type="download"', log.read_text())

                self.assertIn('check="kuvaro-publish check"', log.read_text())

                code, out, _ = run_check(f"http://127.0.0.1:{NGINX_PORT}/", "--json")
                report = json.loads(out)
                self.assertEqual((code, report["healthy"], report["exitCode"], report["problems"]), (0, True, 0, []))
                base = f"http://127.0.0.1:{NGINX_PORT}/client/" + ("r1/" if versioned else "")
                self.assertEqual((report["baseAddress"], report["releaseFolder"], report["message"]),
                                 (base, "r1" if versioned else None, False))
                digest = hashlib.md5(CLIENT).hexdigest()
                self.assertEqual([{k: r[k] for k in ("url", "kind", "status")} for r in report["resources"]], [
                    {"url": f"http://127.0.0.1:{NGINX_PORT}{RESINFO}", "kind": "resource-info", "status": 200},
                    # The launcher's own program first, as a launcher that updates itself asks.
                    {"url": base + "kuvaro-launcher.exe.md5", "kind": "digest-text", "status": 200},
                    {"url": base + "kuvaro-launcher.exe.gz", "kind": "archive", "status": 200},
                    {"url": base + "kuvaro.exe.md5", "kind": "digest-text", "status": 200},
                    {"url": base + "kuvaro.exe.gz", "kind": "archive", "status": 200},
                ])
                info, launcher_digest, launcher_archive, digest_text, archive = report["resources"]
                self.assertEqual((launcher_digest["digest"], launcher_archive["digest"],
                                  launcher_archive["unpackedBytes"]),
                                 (hashlib.md5(LAUNCHER).hexdigest(),) * 2 + (len(LAUNCHER),))
                self.assertEqual((info["baseAddress"], info["message"], info["bytes"]),
                                 (base, False, len("BASEURL=" + base)))
                self.assertEqual((digest_text["digest"], digest_text["bytes"]), (digest, 32))
                self.assertEqual((archive["digest"], archive["unpackedBytes"]), (digest, len(CLIENT)))
                self.doCleanups()

    def test_what_is_no_published_file_is_not_served_and_no_error_is_kept_long(self):
        # A release published, then two publications cut short as a kill
        # or a power cut would: they leave the lock file (naming this host
        # and the run's process) and half-written temporary files, in the
        # next release folder and in a fixed folder.
        publication = Publication(NGINX_PORT, versioned=True)
        self.addCleanup(publication.close)
        source = publication.path.parent / "source2"
        source.mkdir()
        (source / "kuvaro.exe").write_bytes(as_program(CLIENT[::-1]))
        for base in ("client/", "fixed/"):
            env = dict(os.environ, KUVARO_PUBLISH_STOP_AT="rename:kuvaro.exe.gz")
            done = subprocess.run([PUBLISH, "--source", str(source), "--webroot", str(publication.path), "--base-url",
                                   f"http://127.0.0.1:{NGINX_PORT}/{base}"] + (["--versioned"] if base == "client/"
                                                                                else ["--move-path"]),
                                  env=env, capture_output=True)
            self.assertEqual(done.returncode, STOPPED, done.stderr)
        lock = publication.path / ".kuvaro-publish.lock"
        holder = lock.read_bytes()
        self.assertIn(socket.gethostname().encode(), holder)
        temporary = sorted(p.relative_to(publication.path).as_posix() for p in publication.path.rglob("*.tmp-*"))
        self.assertEqual([re.sub(r"[0-9a-f]{8}$", "X", name) for name in temporary],
                         ["client/r2/kuvaro.exe.gz.tmp-X", "fixed/kuvaro.exe.gz.tmp-X"])
        self.serve_with_nginx(publication)

        year = "max-age=31536000"
        rows = [
            # (path, status, what Cache-Control holds, what it must not)
            ("/.kuvaro-publish.lock", 404, "no-cache", year),
            ("/" + temporary[0], 404, "no-cache", year),
            ("/" + temporary[1], 404, "no-cache", year),
            # A release folder's file, for ever; what is not there, not for long.
            ("/client/r1/kuvaro.exe.gz", 200, "public, max-age=31536000, immutable", None),
            ("/client/r1/kuvaro-launcher.exe.md5", 404, "no-store", year),
            ("/client/r3/kuvaro.exe.md5", 404, "no-store", year),
            ("/1/resinfo-release1.txt", 200, "no-cache", year),
            ("/client/kuvaro.exe.md5", 404, "no-cache", year),
            # A resumed download, and one asking past the end (nginx sends
            # the file's line and then its own: no-store is what counts).
            ("/client/r1/kuvaro.exe.gz", 206, "public, max-age=31536000, immutable", None, "bytes=10-"),
            ("/client/r1/kuvaro.exe.gz", 416, "no-store", None, "bytes=99999999-"),
        ]
        for path, status, holds, lacks, *asked in rows:
            with self.subTest(path, range=asked):
                connection = http.client.HTTPConnection("127.0.0.1", NGINX_PORT, timeout=CHECK_LIMIT)
                self.addCleanup(connection.close)
                connection.request("GET", path, headers={"Range": asked[0]} if asked else {})
                answer = connection.getresponse()
                body = answer.read()
                cache = ", ".join(answer.headers.get_all("Cache-Control") or [])
                self.assertEqual(answer.status, status, cache)
                self.assertIn(holds, cache)
                if lacks:
                    self.assertNotIn(lacks, cache)
                self.assertNotIn(holder.strip(), body)
        # Players are still sent to r1, whole.
        code, out, _ = run_check(f"http://127.0.0.1:{NGINX_PORT}")
        self.assertEqual((code, problem_lines(out)), (0, []), out)


class CheckAgainstBrokenServers(unittest.TestCase):
    def serve(self):
        server = ScriptedServer(None)
        self.addCleanup(server.close)
        publication = Publication(server.port)
        self.addCleanup(publication.close)
        server.publication = publication
        return server, publication

    def test_sound_server_passes_and_is_asked_as_the_launcher_asks(self):
        server, _ = self.serve()
        code, out, _ = run_check(f"http://127.0.0.1:{server.port}")
        self.assertEqual((code, problem_lines(out)), (0, []), out)
        first = server.requests[0]
        self.assertTrue(first.startswith(b"GET /1/resinfo-release1.txt HTTP/1.0\r\n"), first)
        self.assertIn(LAUNCHER_USER_AGENT % server.port, first)
        # As the launcher asks, with one field more that tells the check apart in logs.
        self.assertIn(b"Accept-Encoding: gzip, deflate\r\nHost: 127.0.0.1\r\nKuvaro-Client-Type: download\r\n"
                      b"Kuvaro-Check: kuvaro-publish check\r\n\r\n", first)

    def test_an_ipv6_server_is_checked_at_its_bracketed_address_and_redirects_reach_it(self):
        server = ScriptedServer(None, address="::1")
        self.addCleanup(server.close)
        publication = Publication(server.port, base_url=f"http://[::1]:{server.port}/client/")
        self.addCleanup(publication.close)
        server.publication = publication
        code, out, _ = run_check(f"http://[::1]:{server.port}")
        self.assertEqual((code, problem_lines(out)), (0, []), out)
        first = server.requests[0]
        self.assertIn(b"; http://[::1]:%d/)\r\n" % server.port, first)
        self.assertIn(b"\r\nHost: [::1]:%d\r\n" % server.port, first)

        # An IPv4 service that sends the digest text's request on to IPv6.
        ipv4, ipv4_publication = self.serve()
        server.publication = ipv4_publication
        ipv4.changes[DIGEST] = redirect_to(f"http://[::1]:{server.port}{DIGEST}")
        asked = len(server.requests)
        code, out, _ = run_check(f"http://127.0.0.1:{ipv4.port}")
        self.assertEqual((code, problem_lines(out)), (0, []), out)
        self.assertEqual([r.split(b" ")[1] for r in server.requests[asked:]], [DIGEST.encode()])

    def test_each_fault_gives_its_one_line(self):
        server, _ = self.serve()
        port = server.port
        other = gzip.compress(as_program(b"a client of another release"), mtime=0)
        cases = [
            # (name, path, change, kind, words in the line)
            ("gzip encoding on", ARCHIVE, gzip_encoded, "content-encoding", "Content-Encoding: gzip"),
            ("chunked", DIGEST, chunked, "chunked", "Transfer-Encoding: chunked"),
            ("digest with a line end", DIGEST, new_body(lambda b: b + b"\n"), "digest-line-end", "line end"),
            ("upper-case digest", DIGEST, new_body(lambda b: b.upper()), "digest-upper-case", "upper case"),
            ("base address with a line end", RESINFO, new_body(lambda b: b + b"\r\n"), "base-address-line-end",
             "\\r\\n"),
            ("base address without final slash", RESINFO, new_body(lambda b: b.rstrip(b"/")), "base-address-slash",
             "does not end with"),
            ("missing archive", ARCHIVE, lambda *a: (404, ["Content-Length: 0"], b""), "missing", "404"),
            # nginx's answer to a file its user cannot read (published under umask 077 by hand)
            ("archive unreadable by the server", ARCHIVE, answered(403), "forbidden", "\"HTTP/1.1 403 Forbidden\""),
            ("server failing", DIGEST, answered(500), "server-error", "500 Internal Server Error"),
            ("corrupt archive", ARCHIVE, new_body(damaged), "archive-damaged", "does not unpack"),
            ("archive of another release", ARCHIVE, new_body(lambda b: other), "archive-digest", "not the published"),
            ("redirect loop", RESINFO, redirect_to(f"http://127.0.0.1:{port}{RESINFO}"), "redirect-loop",
             "10 answers"),
            ("relative redirect", DIGEST, redirect_to("/elsewhere.md5"), "redirect-location", "/elsewhere.md5"),
            ("redirect with a bare LF in its Location", DIGEST,
             redirect_to(f"http://127.0.0.1:{port}/x\nX-Injected: yes"), "redirect-location",
             "/x\\nX-Injected: yes\", which holds a control byte or a blank"),
            ("stale cache headers", DIGEST, headers_changed(Cache_Control="public, max-age=86400"), "cache-lifetime",
             "86400 s"),
            ("an expiry a day ahead", RESINFO, headers_changed(
                Cache_Control=None, Date="Wed, 16 Dec 2026 04:00:00 GMT",
                Expires="Thu, 17 Dec 2026 04:00:00 GMT"), "cache-lifetime", "86400 s"),
            ("no cache headers at all", ARCHIVE, headers_changed(Cache_Control=None), "cache-lifetime",
             "neither Cache-Control nor Expires"),
            ("public without a lifetime", RESINFO, headers_changed(Cache_Control="public"), "cache-lifetime",
             "\"Cache-Control: public\", which names no lifetime"),
            ("a CDN told to keep it a day", RESINFO, headers_changed(CDN_Cache_Control="max-age=86400"),
             "cache-lifetime", "86400 s (\"CDN-Cache-Control: max-age=86400\")"),
            ("a surrogate told to keep it a day", DIGEST, headers_changed(Surrogate_Control="max-age=86400"),
             "cache-lifetime", "86400 s (\"Surrogate-Control: max-age=86400\")"),
            # A CDN's "cache everything for 60 s" passes the origin's no-cache on; its Age gives it away.
            ("a cache keeping the resource information anyway", RESINFO, headers_changed(Age="7"),
             "cache-override", "\"Age: 7\" although the origin marks it \"Cache-Control: no-cache\""),
            ("a cache keeping a fixed folder's digest text anyway", DIGEST, headers_changed(Age="42"),
             "cache-override", "\"invalid md5\" box"),
            ("length longer than the body", ARCHIVE, new_body(lambda b: b[:-100], keep_length=True),
             "content-length-wrong", "closed after"),
            ("length in lower case", DIGEST, lambda s, h, b: (s, replace_header(h, "Content-Length") +
                                                              [f"content-length: {len(b)}"], b),
             "content-length-form", "does not read"),
            ("no length", RESINFO, headers_changed(Content_Length=None), "content-length-missing",
             "without a Content-Length"),
        ]
        for name, path, change, kind, words in cases:
            with self.subTest(name):
                server.changes = {path: change}
                code, out, _ = run_check(f"http://127.0.0.1:{port}")
                lines = problem_lines(out)
                self.assertEqual(code, 1, out)
                self.assertEqual(len(lines), 1, out)
                self.assertTrue(lines[0].startswith(f"PROBLEM [{kind}] http://127.0.0.1:{port}{path}:"), lines[0])
                self.assertIn(words, lines[0])
                self.assertIn(". Fix: ", lines[0])

    def test_the_resource_informations_statement_kept_too_long_on_a_versioned_site(self):
        # Its statement changes with every publication, release folders or
        # not, so the fix is the resource information's, not --versioned.
        work = tempfile.TemporaryDirectory(prefix="kuvaro-check-key-")
        self.addCleanup(work.cleanup)
        key = pathlib.Path(work.name) / "release.key"
        subprocess.run([PUBLISH, "keygen", "--out", str(key)], check=True, capture_output=True)
        server = ScriptedServer(None)
        self.addCleanup(server.close)
        publication = Publication(server.port, versioned=True, sign_key=key)
        self.addCleanup(publication.close)
        server.publication = publication
        server.changes = {RESINFO + ".sig": headers_changed(Cache_Control="public, max-age=86400")}
        code, out, _ = run_check(f"http://127.0.0.1:{server.port}")
        lines = problem_lines(out)
        self.assertEqual((code, len(lines)), (1, 1), out)
        self.assertTrue(lines[0].startswith(f"PROBLEM [cache-lifetime] http://127.0.0.1:{server.port}{RESINFO}.sig"),
                        lines[0])
        self.assertIn("with the resource information", lines[0])
        self.assertNotIn("--versioned", lines[0])

    def test_a_not_found_names_the_host_the_request_carried(self):
        # The base address on the CDN's host name: the origin behind it saw
        # that name, and a cache kept the 404 it got.
        server = ScriptedServer(None)
        self.addCleanup(server.close)
        publication = Publication(server.port, base_url=f"http://localhost:{server.port}/client/")
        self.addCleanup(publication.close)
        server.publication = publication
        server.changes = {DIGEST: lambda *a: (404, ["Content-Length: 0", "Age: 35"], b"")}
        code, out, _ = run_check(f"http://127.0.0.1:{server.port}", "--json")
        report = json.loads(out)
        self.assertEqual((code, [(p["kind"], p["url"]) for p in report["problems"]]),
                         (1, [("missing", f"http://localhost:{server.port}{DIGEST}")]), out)
        problem = report["problems"][0]
        self.assertIn("from a cache's store: \"Age: 35\"", problem["message"])
        self.assertIn("it carried \"Host: localhost\", so name localhost in server_name of the kuvaro site",
                      problem["fix"])
        self.assertIn("default_server", problem["fix"])
        # The request for the digest text, not the staged pointer's that check asks after it.
        asked = [r for r in server.requests if r.startswith(f"GET {DIGEST} ".encode())]
        self.assertIn(b"\r\nHost: localhost\r\n", asked[-1])

    def test_an_encoded_answer_hides_no_other_resource(self):
        server, _ = self.serve()
        deflated = lambda s, h, b: (s, replace_header(replace_header(h, "Content-Length", str(len(zlib.compress(b)))),
                                                      "Content-Encoding", "deflate"), zlib.compress(b))
        rows = [
            ("resource information in gzip", {RESINFO: gzip_encoded}, [RESINFO]),
            ("every text in deflate", {RESINFO: deflated, DIGEST: deflated}, [RESINFO, DIGEST]),
            ("everything in gzip", {RESINFO: gzip_encoded, DIGEST: gzip_encoded, ARCHIVE: gzip_encoded},
             [RESINFO, DIGEST, ARCHIVE]),
            ("resource information in gzip, archive of another release",
             {RESINFO: gzip_encoded, ARCHIVE: new_body(lambda b: gzip.compress(as_program(b"another"), mtime=0))},
             [RESINFO, ARCHIVE]),
        ]
        for label, changes, paths in rows:
            with self.subTest(label):
                server.changes = changes
                code, out, _ = run_check(f"http://127.0.0.1:{server.port}")
                found = [(line.split()[1], line.split()[2].rstrip(":")) for line in problem_lines(out)]
                expected = [("[content-encoding]", f"http://127.0.0.1:{server.port}{p}") for p in paths]
                if label.endswith("another release"):
                    expected[-1] = ("[archive-digest]", expected[-1][1])
                self.assertEqual((code, found), (1, expected), out)
                self.assertIn(f"in 3 resources checked", out.splitlines()[-1])

    def test_json_of_a_broken_and_a_message_deployment_and_of_a_bad_command_line(self):
        server, publication = self.serve()
        server.changes = {ARCHIVE: answered(403)}
        code, out, _ = run_check(f"http://127.0.0.1:{server.port}", "--json")
        report = json.loads(out)
        self.assertEqual((code, report["healthy"], [p["kind"] for p in report["problems"]]), (1, False, ["forbidden"]))
        self.assertEqual([(r["kind"], r["status"]) for r in report["resources"]],
                         [("resource-info", 200), ("digest-text", 200)])

        server.changes = {}
        resinfo = publication.path / RESINFO.lstrip("/")
        resinfo.write_bytes(b"Maintenance until 18:00")
        for target in (["--webroot", str(publication.path)], [f"http://127.0.0.1:{server.port}"]):
            with self.subTest(target=target[-1]):
                code, out, _ = run_check(*target, "--json")
                report = json.loads(out)
                self.assertEqual((code, report["message"], report["baseAddress"]), (0, True, None))
                self.assertEqual([(r["kind"], r["message"]) for r in report["resources"]], [("resource-info", True)])
                self.assertEqual(report["resources"][0]["status"], 200 if target[0] != "--webroot" else None)

        for args, expected in [(["--json"], 2), (["--json", "--timeout", "0", "http://h"], 2),
                               (["--json", "--webroot", str(publication.path / "absent")], 3)]:
            with self.subTest(args=args):
                code, out, err = run_check(*args)
                answer = json.loads(out)
                self.assertEqual((code, answer["exitCode"], answer["healthy"]), (expected, expected, False))
                self.assertIn(answer["error"], err)

    def test_stalled_server_times_out_as_a_network_failure(self):
        server, _ = self.serve()
        server.changes[DIGEST] = lambda *answer: None
        code, out, _ = run_check(f"http://127.0.0.1:{server.port}", "--timeout", "1", "--json")
        report = json.loads(out)
        self.assertEqual(code, 5)
        self.assertEqual([(p["kind"], p["url"]) for p in report["problems"]],
                         [("network", f"http://127.0.0.1:{server.port}{DIGEST}")])
        self.assertIn("no answer within 1 s", report["problems"][0]["message"])

    def test_nothing_listening_is_a_network_failure(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        code, out, _ = run_check(f"http://127.0.0.1:{port}")
        self.assertEqual(code, 5, out)
        self.assertIn("cannot connect", out)

    def test_huge_archive_is_streamed_in_fixed_memory(self):
        # Zeros pack small, so a large unpacked size costs the test little;
        # what the check holds must not grow with it.
        size = 256 << 20
        server, _ = self.serve()
        packer = zlib.compressobj(1, zlib.DEFLATED, 31)
        digest = hashlib.md5()
        zeros = bytes(1 << 20)
        pieces = []
        for number in range(size // len(zeros)):
            piece = as_program(zeros) if number == 0 else zeros
            pieces.append(packer.compress(piece))
            digest.update(piece)
        packed = b"".join(pieces) + packer.flush()
        del pieces
        server.changes[ARCHIVE] = new_body(lambda b: packed)
        server.changes[DIGEST] = new_body(lambda b: digest.hexdigest().encode())
        code, out, _ = run_check(f"http://127.0.0.1:{server.port}", timeout=600)
        self.assertEqual((code, problem_lines(out)), (0, []), out)
        self.assertIn(f"unpacks to {size} bytes", out)
        peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        self.assertLess(peak_kib, 64 * 1024, "the check's peak memory grew with the archive")

class CheckWebRootPermissions(unittest.TestCase):
    """The web server reads the web root as a user of its own (www-data), so
    a file other users may not read, or a folder on the way they may not
    search, is answered 403, whoever published it: the check names each,
    run as root as operators run the tool, and run as another user."""

    def test_each_file_or_folder_closed_to_other_users_is_named(self):
        rows = [
            # (what was done, paths below the scratch folder changed to a mode, the paths named)
            ("as published", {}, []),
            ("an archive written under umask 077", {"www/client/r1/kuvaro.exe.gz": 0o600},
             ["www/client/r1/kuvaro.exe.gz"]),
            ("the launcher's digest text readable by its group only",
             {"www/client/r1/kuvaro-launcher.exe.md5": 0o640}, ["www/client/r1/kuvaro-launcher.exe.md5"]),
            ("the resource information's folder", {"www/1": 0o700}, ["www/1"]),
            ("the web root itself", {"www": 0o750}, ["www"]),
            ("a folder above the web root, as /root is", {"": 0o700}, [""]),
            ("two at once", {"www/client": 0o700, "www/1/resinfo-release1.txt": 0o600},
             ["www/client", "www/1/resinfo-release1.txt"]),
            # Searching is what the server needs of a folder, not listing.
            ("a release folder nobody may list", {"www/client/r1": 0o711}, []),
            ("a patch beside the archive", {"www/client/r1/kuvaro.exe.from-" + "0" * 32 + ".kpatch": 0o600},
             ["www/client/r1/kuvaro.exe.from-" + "0" * 32 + ".kpatch"]),
            # Never served: the tool's dot files and a write under way.
            ("the folder count and a temporary file", {"www/.kuvaro-publish.folders": 0o600,
                                                       "www/client/r1/kuvaro.exe.gz.tmp-0123abcd": 0o600}, []),
        ]
        for label, modes, named in rows:
            with self.subTest(label):
                publication = Publication(8080, versioned=True, launcher=LAUNCHER)
                self.addCleanup(publication.close)
                scratch = publication.path.parent
                for relative in modes:
                    path = scratch / relative
                    if not path.exists():
                        path.write_bytes(b"some bytes")
                expected = sorted(str(scratch / relative) if relative else str(scratch) for relative in named)
                # Deepest first, so that a closed folder does not hide what lies below it.
                for relative, mode in sorted(modes.items(), key=lambda item: -len(item[0])):
                    (scratch / relative).chmod(mode)
                for user in ("root", "the owner"):
                    as_user = []
                    if user == "the owner":
                        # An operator's own account, which reads its own 0600 files.
                        subprocess.run(["chown", "-R", "nobody:nogroup", str(scratch)], check=True)
                        as_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
                    done = subprocess.run([*as_user, PUBLISH, "check", "--webroot", str(publication.path), "--json"],
                                          capture_output=True, timeout=CHECK_LIMIT)
                    report = json.loads(done.stdout)
                    forbidden = sorted(p["url"] for p in report["problems"] if p["kind"] == "forbidden")
                    self.assertEqual(forbidden, expected, f"as {user}: {done.stdout.decode()}")
                    self.assertEqual(done.returncode, 1 if named or any("tmp-" in m for m in modes) else 0,
                                     done.stdout)
                    for problem in report["problems"]:
                        if problem["kind"] == "forbidden":
                            mode = "%04o" % modes[os.path.relpath(problem["url"], scratch) if problem["url"] !=
                                                  str(scratch) else ""]
                            self.assertIn(f"mode {mode}: other users may not", problem["message"])
                            self.assertIn("403", problem["message"])
                            self.assertIn("chmod a+", problem["fix"])
                publication.path.parent.chmod(0o755)
                for path in sorted(scratch.rglob("*")):
                    if path.is_dir():
                        path.chmod(0o755)
                publication.close()


class CheckProgramFiles(unittest.TestCase):
    def test_a_client_that_cannot_start_is_a_problem(self):
        server = ScriptedServer(None)
        self.addCleanup(server.close)
        publication = Publication(server.port)
        self.addCleanup(publication.close)
        server.publication = publication
        rows = [
            ("empty", b"", "is empty"),
            ("not a program", b"#!/bin/sh\necho a script\n", "does not start with \"MZ\""),
            ("MZ header without PE", b"MZ" + bytes(200), "no PE signature at offset 0"),
        ]
        for label, client, words in rows:
            (publication.path / "client/kuvaro.exe.gz").write_bytes(gzip.compress(client))
            (publication.path / "client/kuvaro.exe.md5").write_bytes(hashlib.md5(client).hexdigest().encode())
            for target in (["--webroot", str(publication.path)], [f"http://127.0.0.1:{server.port}"]):
                with self.subTest(label, target=target[-1]):
                    code, out, _ = run_check(*target)
                    lines = problem_lines(out)
                    self.assertEqual(code, 1, out)
                    self.assertEqual([line.split()[1] for line in lines], ["[not-a-program]"], out)
                    self.assertIn(words, lines[0])


class CheckLauncher(unittest.TestCase):
    """The launcher's own program, for launchers that update themselves:
    judged like a program file where published, and no fault where not."""

    def serve(self, **publish):
        server = ScriptedServer(None)
        self.addCleanup(server.close)
        publication = Publication(server.port, **publish)
        self.addCleanup(publication.close)
        server.publication = publication
        return server, publication

    def test_no_launcher_published_is_a_note(self):
        server, publication = self.serve()
        for target in (["--webroot", str(publication.path)], [f"http://127.0.0.1:{server.port}"]):
            with self.subTest(target=target[-1]):
                code, out, _ = run_check(*target, "--json")
                report = json.loads(out)
                self.assertEqual((code, report["problems"]), (0, []), out)
                self.assertIn("kuvaro-launcher.exe is not published: launchers that update themselves stay as they "
                              "are", report["notes"])
                self.assertEqual([r["url"].rsplit("/", 1)[-1] for r in report["resources"]],
                                 ["resinfo-release1.txt", "kuvaro.exe.md5", "kuvaro.exe.gz"])

    def test_each_fault_of_a_published_launcher_gives_its_one_line(self):
        server, publication = self.serve(launcher=LAUNCHER)
        script = b"#!/bin/sh\necho a script\n"
        other = gzip.compress(as_program(b"a launcher of another build"), mtime=0)
        cases = [
            # (name, {path: change}, the path of the problem, kind, words in the line)
            ("sound", {}, None, None, None),
            ("archive of another build", {LAUNCHER_ARCHIVE: new_body(lambda b: other)}, LAUNCHER_ARCHIVE,
             "archive-digest", "not the published"),
            ("a launcher that is no program", {LAUNCHER_ARCHIVE: new_body(lambda b: gzip.compress(script)),
                                               LAUNCHER_DIGEST: new_body(lambda b: hashlib.md5(script).hexdigest()
                                                                         .encode())},
             LAUNCHER_ARCHIVE, "not-a-program", "cannot start it and goes on as it was"),
            ("another program as the launcher", {LAUNCHER_ARCHIVE: new_body(lambda b: gzip.compress(TOOL)),
                                                 LAUNCHER_DIGEST: new_body(lambda b: hashlib.md5(TOOL).hexdigest()
                                                                           .encode())},
             LAUNCHER_ARCHIVE, "not-the-launcher",
             "is not kuvaro-launcher.exe (it has no version resource: its optional header is of unknown kind"),
            ("a program naming the client in its version resource",
             {LAUNCHER_ARCHIVE: new_body(lambda b: gzip.compress(NAMED_CLIENT)),
              LAUNCHER_DIGEST: new_body(lambda b: hashlib.md5(NAMED_CLIENT).hexdigest().encode())},
             LAUNCHER_ARCHIVE, "not-the-launcher",
             'is not kuvaro-launcher.exe (it has a version resource naming OriginalFilename "kuvaro.exe", '
             'InternalName "kuvaro")'),
            ("kept a day by caches", {LAUNCHER_DIGEST: headers_changed(Cache_Control="public, max-age=86400")},
             LAUNCHER_DIGEST, "cache-lifetime", "86400 s"),
            ("server failing", {LAUNCHER_DIGEST: answered(500)}, LAUNCHER_DIGEST, "server-error",
             "500 Internal Server Error"),
            ("digest without its archive", {LAUNCHER_ARCHIVE: lambda *a: (404, ["Content-Length: 0"], b"")},
             LAUNCHER_ARCHIVE, "missing", "404"),
        ]
        for name, changes, path, kind, words in cases:
            with self.subTest(name):
                server.changes = changes
                code, out, _ = run_check(f"http://127.0.0.1:{server.port}")
                lines = problem_lines(out)
                self.assertNotIn("kuvaro-launcher.exe is not published", out)
                if kind is None:
                    self.assertEqual((code, lines), (0, []), out)
                    self.assertIn("healthy: 5 resources checked", out)
                    continue
                self.assertEqual((code, len(lines)), (1, 1), out)
                self.assertTrue(lines[0].startswith(f"PROBLEM [{kind}] http://127.0.0.1:{server.port}{path}:"),
                                lines[0])
                self.assertIn(words, lines[0])

    def test_the_launcher_published_as_the_client_is_a_problem_naming_the_source(self):
        # The launcher's files of another publication put in the client's
        # place, as a --source holding the launcher as kuvaro.exe left them.
        server, publication = self.serve(launcher=LAUNCHER)
        www = publication.path / "client"
        sound = {name: (www / name).read_bytes() for name in ("kuvaro.exe.gz", "kuvaro.exe.md5")}
        wide_mark = "WC_KUVARO_WIN_APP_UPDATE".encode("utf-16-le")
        # A launcher of the default build: no resource directory, its window class.
        default_build = bytearray(with_version({}, wide_mark + bytes(range(256)) * 20))
        default_build[0x58 + 112:0x58 + 120] = bytes(8)
        default_build = bytes(default_build)
        # A game that looks for the launcher's window, and names itself.
        seeking_client = with_version({"InternalName": "kuvaro", "OriginalFilename": "kuvaro.exe"}, wide_mark)

        def as_client(program):
            def plant():
                (www / "kuvaro.exe.gz").write_bytes(gzip.compress(program, mtime=0))
                (www / "kuvaro.exe.md5").write_bytes(hashlib.md5(program).hexdigest().encode())
            return plant

        rows = [
            ("the launcher, by its version resource", as_client(LAUNCHER), ["client-is-launcher"]),
            ("a launcher of the default build", as_client(default_build), ["client-is-launcher"]),
            # Byte for byte the launcher published: one finding, the right way round.
            ("the launcher published beside it", lambda: [
                shutil.copyfile(www / "kuvaro-launcher.exe.gz", www / "kuvaro.exe.gz"),
                shutil.copyfile(www / "kuvaro-launcher.exe.md5", www / "kuvaro.exe.md5")], ["client-is-launcher"]),
            ("a client that names itself and looks for the launcher's window", as_client(seeking_client), []),
        ]
        for label, plant, kinds in rows:
            for name, data in sound.items():
                (www / name).write_bytes(data)
            plant()
            for target in (["--webroot", str(publication.path)], [f"http://127.0.0.1:{server.port}"]):
                with self.subTest(label, target=target[-1]):
                    code, out, _ = run_check(*target)
                    lines = problem_lines(out)
                    self.assertEqual((code, [line.split()[1].strip("[]") for line in lines]),
                                     (1 if kinds else 0, kinds), out)
                    if kinds:
                        self.assertTrue(lines[0].split()[2].endswith("/client/kuvaro.exe.gz:"), lines[0])
                        self.assertIn("the client published is the launcher", lines[0])
                        self.assertIn("the folder given to kuvaro-publish as --source held the launcher as "
                                      "kuvaro.exe", lines[0])

    def test_a_signed_launcher_is_verified_like_a_program_file(self):
        work = pathlib.Path(tempfile.mkdtemp(prefix="kuvaro-keys-"))
        self.addCleanup(shutil.rmtree, work)
        done = subprocess.run([PUBLISH, "keygen", "--out", str(work / "release.key")], check=True,
                              capture_output=True, text=True)
        (work / "keys.txt").write_text(re.search(r"\b[0-9a-f]{128}\b", done.stdout).group(0) + "\n")
        publication = Publication(8080, sign_key=work / "release.key", launcher=LAUNCHER)
        self.addCleanup(publication.close)
        statement = publication.path / "client/kuvaro-launcher.exe.sig"
        sound = statement.read_bytes()
        cases = [
            ("sound", lambda: None, None),
            ("statement missing", statement.unlink, "missing statement"),
            ("the client's statement in its place",
             lambda: statement.write_bytes((publication.path / "client/kuvaro.exe.sig").read_bytes()),
             "statement for another file"),
        ]
        for label, damage, reason in cases:
            with self.subTest(label):
                statement.write_bytes(sound)
                damage()
                code, out, _ = run_check("--webroot", str(publication.path), "--key", str(work / "keys.txt"),
                                         "--json")
                report = json.loads(out)
                problems = [(p["url"].rsplit("/", 1)[-1], p["message"]) for p in report["problems"]]
                if reason is None:
                    self.assertEqual((code, problems), (0, []), out)
                    self.assertIn(("kuvaro-launcher.exe.sig", 1),
                                  [(r["url"].rsplit("/", 1)[-1], r["release"]) for r in report["resources"]
                                   if r["kind"] == "statement"])
                    continue
                self.assertEqual((code, len(problems)), (1, 1), out)
                self.assertEqual(problems[0][0], "kuvaro-launcher.exe.sig")
                self.assertIn(reason, problems[0][1])


class NamesFromTheWebRoot(unittest.TestCase):
    """Whoever can write the web root chooses its names: check and prune
    print them escaped, so none acts on the operator's terminal or forges
    a line of the output."""

    # A window title, a cleared screen, red text and lines of their own.
    HOSTILE = "\x1b]0;owned\x07\x1b[2J\x1b[31mkuvaro.exe.gz\r\nhealthy: 5 resources checked, no problems\n"

    def assert_terminal_safe(self, label, *outputs):
        for output in outputs:
            raw = [hex(c) for c in output.encode("utf-8", "surrogateescape") if (c < 0x20 and c != 0x0A) or c == 0x7F]
            self.assertEqual(raw, [], f"{label}: {output!r}")
            # Each planted line end is shown, not acted on.
            self.assertNotIn("\nhealthy: 5 resources checked, no problems\n", output, label)
        self.assertIn("\\x1b]0;owned\\x07\\x1b[2J", "".join(outputs), label)

    def run_tool(self, *args):
        done = subprocess.run([PUBLISH, *args], capture_output=True, timeout=CHECK_LIMIT)
        return (done.returncode, done.stdout.decode("utf-8", "surrogateescape"),
                done.stderr.decode("utf-8", "surrogateescape"))

    def test_check_and_prune_print_planted_names_escaped(self):
        publication = Publication(8080, versioned=True)
        self.addCleanup(publication.close)
        www = publication.path
        temporary = www / "client/r1" / (self.HOSTILE + ".tmp-0badc0de")
        temporary.write_bytes(b"half an archive")

        code, out, err = self.run_tool("prune", "--webroot", str(www), "--keep", "2", "--dry-run")
        self.assertEqual(code, 0, err)
        self.assertIn(": would be removed (the temporary file", out)
        self.assert_terminal_safe("prune --dry-run", out, err)

        # A lock taken as a run takes it, its holder's line planted.
        lock = www / ".kuvaro-publish.lock"
        with open(lock, "wb") as held:
            held.write(self.HOSTILE.split("\n")[0].encode() + b"\n")
            held.flush()
            fcntl.flock(held, fcntl.LOCK_EX)
            code, out, err = self.run_tool("prune", "--webroot", str(www), "--keep", "2", "--wait", "0")
            self.assertEqual(code, 5, out + err)
            self.assertIn("another run holds", err)
            self.assert_terminal_safe("prune of a held web root", out, err)
            code, out, err = run_check("--webroot", str(www))
            self.assertIn("a publication or prune is under way", out)
            self.assert_terminal_safe("check of a held web root", out, err)
        lock.unlink()

        code, out, err = self.run_tool("prune", "--webroot", str(www), "--keep", "2")
        self.assertEqual((code, temporary.exists()), (0, False), err)
        self.assertIn(": removed (the temporary file", out)
        self.assert_terminal_safe("prune", out, err)

        # The resource information sent to a folder of such a name (without
        # the blanks, which it refuses outright), with the release's files
        # in it and a patch for an older file beside them.
        temporary.write_bytes(b"half an archive")
        planted = www / "\x1b]0;owned\x07\x1b[2J\x1b[31mclient"
        shutil.copytree(www / "client/r1", planted)
        (planted / ("kuvaro.exe.from-" + "0" * 32 + ".kpatch")).write_bytes(b"a patch")
        (www / RESINFO.lstrip("/")).write_bytes(b"BASEURL=http://127.0.0.1:8080/" +
                                                 planted.name.encode() + b"/")
        code, out, err = run_check("--webroot", str(www))
        self.assertEqual(code, 1, out)
        self.assertEqual(sorted({line.split()[1] for line in problem_lines(out)}),
                         ["[base-address-form]", "[leftover]"], out)
        self.assertIn(": the web root holds no kuvaro.exe of digest " + "0" * 32, out)
        self.assert_terminal_safe("check", out, err)
        # JSON carries the names as they are, in its own escapes.
        code, out, _ = run_check("--webroot", str(www), "--json")
        report = json.loads(out)
        self.assertIn(str(temporary), [p["url"] for p in report["problems"]])


class CheckMessages(unittest.TestCase):
    """Launchers of earlier releases show a message through code page 932
    only: just one in Shift_JIS (or plain ASCII) reads right on all of them,
    on a web root and through a server alike."""

    def test_only_a_shift_jis_message_is_healthy(self):
        server = ScriptedServer(None)
        self.addCleanup(server.close)
        publication = Publication(server.port)
        self.addCleanup(publication.close)
        server.publication = publication
        resinfo = publication.path / RESINFO.lstrip("/")
        notice = "メンテナンス中です"

        # A terminal's UTF-8 goes in, Shift_JIS comes out.
        done = subprocess.run([PUBLISH.encode(), b"--webroot", bytes(publication.path), b"--message",
                               notice.encode("utf-8")], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(resinfo.read_bytes(), notice.encode("cp932"))

        cases = [
            ("as kuvaro-publish wrote it", None, None),
            ("ASCII", b"Maintenance until 18:00", None),
            ("UTF-8", notice.encode("utf-8"), "message-encoding"),
            ("neither UTF-8 nor Shift_JIS", notice.encode("cp932") + b"\xff", "message-encoding"),
        ]
        for label, body, kind in cases:
            if body is not None:
                resinfo.write_bytes(body)
            for target in (["--webroot", str(publication.path)], [f"http://127.0.0.1:{server.port}"]):
                with self.subTest(label, target=target[-1]):
                    code, out, _ = run_check(*target)
                    lines = problem_lines(out)
                    self.assertEqual(code, 1 if kind else 0, out)
                    self.assertEqual([line.split()[1] for line in lines], [f"[{kind}]"] if kind else [], out)
                    self.assertIn("a message for the players", out)


class CheckSignedStatements(unittest.TestCase):
    """--key judges every statement as a launcher built with those keys
    would, on a web root published with the release key."""

    def setUp(self):
        work = tempfile.TemporaryDirectory(prefix="kuvaro-keys-")
        self.addCleanup(work.cleanup)
        self.work = pathlib.Path(work.name)
        self.public = {}
        for name in ("release", "other"):
            done = subprocess.run([PUBLISH, "keygen", "--out", str(self.work / f"{name}.key")],
                                  check=True, capture_output=True, text=True)
            self.public[name] = re.search(r"\b[0-9a-f]{128}\b", done.stdout).group(0)
        self.publication = Publication(8080, sign_key=self.work / "release.key")
        self.addCleanup(self.publication.close)

    def key_file(self, text):
        file = self.work / "keys.txt"
        file.write_text(text)
        return str(file)

    def check(self, keys):
        return run_check("--webroot", str(self.publication.path), "--key", self.key_file(keys))

    def test_statements_hold_only_for_the_release_key(self):
        www = self.publication.path
        resinfo_sig = www / "1/resinfo-release1.txt.sig"
        client_sig = www / "client/kuvaro.exe.sig"
        client_gz = www / "client/kuvaro.exe.gz"
        sound = {path: path.read_bytes() for path in (resinfo_sig, client_sig, client_gz, www / "client/kuvaro.exe.md5")}
        # Same length, other bytes: digest text and archive agree, the statement does not.
        other = Publication(8080, client=as_program(CLIENT[::-1]))
        self.addCleanup(other.close)

        def bump_release(path):
            path.write_bytes(re.sub(rb"release (\d+)", lambda m: b"release %d" % (int(m.group(1)) + 1),
                                    path.read_bytes()))

        def copy_other_client():
            for name in ("kuvaro.exe.gz", "kuvaro.exe.md5"):
                (www / "client" / name).write_bytes((other.path / "client" / name).read_bytes())

        cases = [
            ("the release key", "release", None, []),
            ("both keys, as during a rotation", "release;other", None, []),
            ("another key", "other", None, [("resinfo-release1.txt.sig", "unknown key"),
                                            ("kuvaro.exe.sig", "unknown key")]),
            ("statement changed after signing", "release", lambda: bump_release(client_sig),
             [("kuvaro.exe.sig", "bad signature")]),
            ("statement of another file", "release", lambda: client_sig.write_bytes(resinfo_sig.read_bytes()),
             [("kuvaro.exe.sig", "statement for another file")]),
            ("statement missing", "release", client_sig.unlink, [("kuvaro.exe.sig", "missing statement")]),
            ("archive of another build", "release", copy_other_client, [("kuvaro.exe.sig", "hash mismatch")]),
        ]
        for label, keys, damage, expected in cases:
            with self.subTest(label):
                for path, data in sound.items():
                    path.write_bytes(data)
                if damage:
                    damage()
                code, out, _ = self.check("\n".join(self.public[k] for k in keys.split(";")) + "\n")
                found = [(line.split()[2].rstrip(":").rsplit("/", 1)[-1], line) for line in problem_lines(out)]
                self.assertEqual(code, 1 if expected else 0, out)
                self.assertEqual(len(found), len(expected), out)
                for (file, reason), (seen_file, line) in zip(expected, found):
                    self.assertEqual(seen_file, file, out)
                    self.assertIn(reason, line)
                if not expected:
                    self.assertNotIn("not verified", out)
                # What verified is said, so that silence never stands for it.
                self.assertIn(f"note: {2 - len(expected)} signed statement", out)

    def test_an_archive_swapped_beside_its_statement_is_named_with_it(self):
        # Whoever can write the web root puts another program's archive and
        # digest text beside a statement the key vouches for: the launcher
        # refuses it, and the check says which statement and which archive,
        # and that signing what the web root holds would not mend it.
        server = ScriptedServer(None)
        self.addCleanup(server.close)
        for versioned in (False, True):
            # A key of its own: each first signed publication starts at release 1.
            key = self.work / f"swap-{versioned}.key"
            done = subprocess.run([PUBLISH, "keygen", "--out", str(key)], check=True, capture_output=True, text=True)
            public = re.search(r"\b[0-9a-f]{128}\b", done.stdout).group(0)
            signed = Publication(server.port, versioned=versioned, sign_key=key, launcher=LAUNCHER)
            self.addCleanup(signed.close)
            server.publication = signed
            # The programs an attacker would rather have run, published by
            # the tool elsewhere: a client of the same size, and a launcher
            # with a payload after it (still the launcher to the launcher check).
            other = Publication(server.port, client=as_program(CLIENT[::-1]), launcher=LAUNCHER + b"payload")
            self.addCleanup(other.close)
            folder = "client/r1/" if versioned else "client/"
            sound = {p: p.read_bytes() for p in (signed.path / folder).iterdir()}
            rows = [
                ("the client", ["kuvaro.exe"]),
                ("the launcher", ["kuvaro-launcher.exe"]),
                ("both", ["kuvaro-launcher.exe", "kuvaro.exe"]),
            ]
            for label, swapped in rows:
                for path, data in sound.items():
                    path.write_bytes(data)
                for name in swapped:
                    for suffix in (".gz", ".md5"):
                        shutil.copyfile(other.path / "client" / (name + suffix), signed.path / folder / (name + suffix))
                for target in (["--webroot", str(signed.path)], [f"http://127.0.0.1:{server.port}"]):
                    with self.subTest(label, versioned=versioned, target=target[-1]):
                        code, out, _ = run_check(*target, "--key", self.key_file(public))
                        lines = problem_lines(out)
                        self.assertEqual(code, 1, out)
                        self.assertEqual([line.split()[1] for line in lines], ["[statement-bytes]"] * len(swapped),
                                         out)
                        for name, line in zip(swapped, lines):
                            self.assertTrue(line.split()[2].endswith(f"/{folder}{name}.sig:"), line)
                            self.assertIn(f"/{folder}{name}.gz unpacks to", line)
                            self.assertIn("verifies with the key but is for other bytes", line)
                            self.assertIn("Fix: publish it again from the built file (kuvaro-publish --" +
                                          ("launcher" if name == "kuvaro-launcher.exe" else "source"), line)
                        self.assertIn(f"note: {3 - len(swapped)} signed statement", out)

    def test_json_names_each_statements_release_and_key(self):
        code, out, _ = run_check("--webroot", str(self.publication.path), "--json", "--key",
                                 self.key_file(self.public["release"]))
        statements = [r for r in json.loads(out)["resources"] if r["kind"] == "statement"]
        self.assertEqual(code, 0, out)
        self.assertEqual([(r["url"].rsplit("/", 1)[-1], r["release"], r["key"]) for r in statements],
                         [("resinfo-release1.txt.sig", 1, self.public["release"]),
                          ("kuvaro.exe.sig", 1, self.public["release"])])

    def test_a_publication_below_the_keys_record_is_a_problem(self):
        # The publication signed release 1 and kept that beside the key; a
        # server still serving it after release 2 was signed is behind.
        record = self.work / "release.key.last-release"
        self.assertEqual(record.read_text().splitlines()[:3:2], ["1", "completed yes"])
        copy = self.work / "record-copy"
        rows = [
            ("the last release signed", "1\n", 0, []),
            ("a newer release signed since", "2\n", 1, ["resinfo-release1.txt.sig", "kuvaro.exe.sig"]),
            # A run that took 2 and stopped put nothing live under it: release 1 may still be the last one live.
            ("a run that took release 2 and did not complete", "2\nwebroot /srv/other\ncompleted no\n", 0, []),
            ("one that took release 3 after a completed 2", "3\nwebroot /srv/other\ncompleted no\n", 0, []),
        ]
        for label, recorded, expected_code, stale in rows:
            with self.subTest(label):
                copy.write_text(recorded)
                code, out, err = run_check("--webroot", str(self.publication.path), "--key",
                                           self.key_file(self.public["release"]), "--release-record", str(copy))
                self.assertEqual(code, expected_code, out + err)
                found = [line for line in problem_lines(out)]
                self.assertEqual(len(found), len(stale), out)
                for file, line in zip(stale, found):
                    self.assertIn(file, line)
                    self.assertIn("of release 1, below release 2 last signed with the key", line)
        for label, arguments, expected_code in [
            ("a damaged record", ["--key", self.key_file(self.public["release"]), "--release-record",
                                  str(self.work / "release.key")], 3),
            ("no record there", ["--key", self.key_file(self.public["release"]), "--release-record",
                                 str(self.work / "absent")], 3),
            ("a record without a key", ["--release-record", str(record)], 2),
        ]:
            with self.subTest(label):
                code, out, err = run_check("--webroot", str(self.publication.path), *arguments)
                self.assertEqual((code, out), (expected_code, ""), err)

    def test_publications_that_stopped_after_taking_their_numbers_raise_no_alarm(self):
        # Two runs in a row that stopped before the switch (Ctrl-C, a full
        # disk, the operator's second try) leave the record at release 3,
        # "completed no", and the site as it was: release 1, untouched.
        www = self.work / "site"
        www.parent.chmod(0o755)
        key = self.work / "stopped.key"
        done = subprocess.run([PUBLISH, "keygen", "--out", str(key)], check=True, capture_output=True, text=True)
        keys = self.key_file(re.search(r"\b[0-9a-f]{128}\b", done.stdout).group(0))
        record = self.work / "stopped.key.last-release"

        def publish(seed, stop_at=None):
            source = self.work / f"source-{seed}"
            source.mkdir(exist_ok=True)
            (source / "kuvaro.exe").write_bytes(as_program(bytes([seed]) * 64 + CLIENT))
            env = {k: v for k, v in os.environ.items() if k != "KUVARO_PUBLISH_STOP_AT"}
            if stop_at:
                env["KUVARO_PUBLISH_STOP_AT"] = stop_at
            return subprocess.run([PUBLISH, "--versioned", "--sign-key", str(key), "--source", str(source),
                                   "--webroot", str(www), "--base-url", "http://h/client/"],
                                  capture_output=True, text=True, env=env, timeout=CHECK_LIMIT)

        def check():
            # What the stopped runs left on disk is named too, as leftovers; prune removes it.
            done = subprocess.run([PUBLISH, "check", "--webroot", str(www), "--key", keys, "--release-record",
                                   str(record), "--json"], capture_output=True, timeout=CHECK_LIMIT)
            subprocess.run([PUBLISH, "prune", "--webroot", str(www), "--keep", "9"], check=True, capture_output=True)
            report = json.loads(done.stdout)
            report["problems"] = [p for p in report["problems"] if p["kind"] != "leftover"]
            return (done.returncode if report["problems"] else 0), report

        self.assertEqual(publish(10).returncode, 0)
        for seed in (11, 12):
            self.assertEqual(publish(seed, stop_at="switch").returncode, 86)
        self.assertEqual(record.read_text().splitlines()[0:3:2], ["3", "completed no"])
        code, report = check()
        self.assertEqual((code, report["problems"]), (0, []), report)
        self.assertTrue(any("release 3, taken by a publication into " in note and "never went live" in note
                            for note in report["notes"]), report["notes"])

        # The folders that went live still count: the web root put back to
        # an earlier release folder, statements and all, is named.
        saved = {p: p.read_bytes() for p in (www / "1").iterdir()}
        done = publish(13)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(publish(14, stop_at="switch").returncode, 86)
        for path, data in saved.items():
            path.write_bytes(data)
        code, report = check()
        # Named from the key's record, and from the web root's own count.
        self.assertEqual((code, {p["kind"] for p in report["problems"]}), (1, {"release-folder-below-count"}), report)
        self.assertTrue(any(f"went live up to r4 ({record})" in p["message"] for p in report["problems"]), report)

    def test_key_file_faults_are_refused_before_anything_is_read(self):
        cases = [
            ("a private key", (self.work / "release.key").read_text(), 2),
            ("a short key", self.public["release"][:-2], 2),
            ("the same key twice", self.public["release"] + ";" + self.public["release"], 2),
            ("three keys", ";".join([self.public["release"], self.public["other"], "a" * 128]), 2),
            ("nothing", "\n", 2),
        ]
        for label, text, expected in cases:
            with self.subTest(label):
                code, out, err = self.check(text)
                self.assertEqual((code, out), (expected, ""), err)
                self.assertNotIn("PRIVATE", err)
        code, _, err = run_check("--webroot", str(self.publication.path), "--key", str(self.work / "absent.txt"))
        self.assertEqual(code, 3, err)


if __name__ == "__main__":
    unittest.main(verbosity=2)

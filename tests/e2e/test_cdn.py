"""A CDN in front of the origin, set up as the operator's guide says (its
section "A CDN or an object store in front"), with Debian's Varnish as the
CDN on loopback under the CDN's own host name (`localhost`, where the
service host is 127.0.0.1): the origin is nginx with the shipped
configuration and the site lines of deploy/nginx/kuvaro-site.conf.example.

It starts from the site as a fresh Debian leaves it: Debian's own site is
the default server and the kuvaro site names the service host only. The
base address moves to the CDN with --move-host, check names the 404 that
the CDN got from Debian's site and the host it asked by, the guide's first
step mends the origin, the CDN's stored 404 is purged, and a signing
launcher takes its release through the cache.

Environment: as test_refresh_and_launch.py, plus KUVARO_SIGNED_LAUNCHER (a
launcher carrying the test release key), KUVARO_NATIVE_PUBLISH (the native
kuvaro-publish, which signs and checks servers) and KUVARO_CDN_PORT (the
cache's port on 127.0.0.1).
"""

import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

from published import CLIENT, RESINFO
from harness import (APP_FOLDER, APP_FOLDER_WIN, SERVER_START_LIMIT, SERVICE_PORT, SOURCE_ROOT, STAND_IN_CLIENT,
                     LauncherTestCase, end_clients, reset_app_folder, start_listening, stop)
from statements import RELEASE_KEY, public_key_hex

PUBLISH = os.environ["KUVARO_NATIVE_PUBLISH"]
SIGNED_LAUNCHER = os.environ["KUVARO_SIGNED_LAUNCHER"]
CDN_PORT = int(os.environ["KUVARO_CDN_PORT"])
RUN_LIMIT = 90
TOOL_LIMIT = 120
SERVICE = f"http://127.0.0.1:{SERVICE_PORT}"
CDN_BASE = f"http://localhost:{CDN_PORT}/client/"
SITE_EXAMPLE = SOURCE_ROOT / "deploy/nginx/kuvaro-site.conf.example"

# The cache as the guide's second step sets it up: Varnish's built-in rules
# honour the origin's Cache-Control, keep release folders as long as it
# says, and keep an answer without one (Debian's 404) for their default
# lifetime, which is the negative caching the guide warns of.
VCL = """vcl 4.1;
backend origin {{ .host = "127.0.0.1"; .port = "{port}"; }}
"""


class CdnInFront(LauncherTestCase):
    def setUp(self):
        super().setUp()
        for program in (PUBLISH, shutil.which("varnishd"), shutil.which("nginx")):
            if not program or not os.access(program, os.X_OK):
                self.fail(f"missing {program}: scripts/build makes the tool, scripts/deps installs the servers")
        work = tempfile.TemporaryDirectory(prefix="kuvaro-cdn-")
        self.addCleanup(work.cleanup)
        self.work = pathlib.Path(work.name)
        # Varnish's compiler and worker run as users of their own.
        self.work.chmod(0o755)
        self.webroot = self.work / "www"
        (self.work / "debian-default").mkdir()
        self.key = self.work / "release.pem"
        shutil.copyfile(RELEASE_KEY, self.key)
        self.key.chmod(0o600)
        self.keys = self.work / "release-keys.txt"
        self.keys.write_text(public_key_hex(RELEASE_KEY) + "\n")
        self.source = self.work / "client"
        self.source.mkdir()
        (self.source / CLIENT).write_bytes(STAND_IN_CLIENT)
        self.nginx = None

    def tool(self, *args):
        done = subprocess.run([PUBLISH, *map(str, args)], capture_output=True, text=True, timeout=TOOL_LIMIT)
        return done.returncode, done.stdout, done.stderr

    def publish(self, base_url, *extra):
        return self.tool("--versioned", "--sign-key", self.key, "--source", self.source, "--webroot", self.webroot,
                         "--base-url", base_url, *extra)

    def check(self):
        code, out, err = self.tool("check", SERVICE, "--key", self.keys, "--json")
        return code, json.loads(out) if out else {"error": err}

    def site_lines(self, listen, server_name):
        """The example's site lines with this test's address, names, web root and logs."""
        text = SITE_EXAMPLE.read_text()
        for line, ours in [("listen 80 default_server;", listen),
                           ("server_name kuvaro.q-orb.jp cdn.example.com;", server_name),
                           ("root /srv/kuvaro/www;", f"root {self.webroot};"),
                           ("/var/log/nginx/kuvaro-access.log", str(self.work / "access.log")),
                           ("/var/log/nginx/kuvaro-error.log", str(self.work / "error.log"))]:
            self.assertIn(line, text, "the site example changed: this test follows its lines")
            text = text.replace(line, ours)
        return text

    def serve_origin(self, site, debian_default):
        """nginx as the origin, started again for a new configuration."""
        if self.nginx:
            stop(self.nginx)
        (self.work / "kuvaro-site.conf").write_text(site)
        # Debian's sites-enabled/default as installed: the default server of
        # the address, with a web root of its own.
        default = (f"server {{ listen 127.0.0.1:{SERVICE_PORT} default_server; "
                   f"root {self.work / 'debian-default'}; }}") if debian_default else ""
        temp = "\n".join(f"{kind}_temp_path {self.work / kind};"
                         for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        (self.work / "nginx.conf").write_text(f"""daemon off;
master_process off;
worker_processes 1;
user root;
pid {self.work / 'nginx.pid'};
error_log {self.work / 'error.log'};
events {{ worker_connections 64; }}
http {{
    {temp}
    {default}
    include {SOURCE_ROOT / 'deploy/nginx/kuvaro.conf'};
}}
""")
        self.nginx = start_listening(["nginx", "-c", str(self.work / "nginx.conf"), "-p", str(self.work)],
                                     SERVICE_PORT, SERVER_START_LIMIT)
        self.addCleanup(lambda process=self.nginx: stop(process))

    def serve_cache(self):
        vcl = self.work / "cdn.vcl"
        vcl.write_text(VCL.format(port=SERVICE_PORT))
        vcl.chmod(0o644)
        cache = start_listening(["varnishd", "-F", "-n", str(self.work / "varnish"), "-a", f"127.0.0.1:{CDN_PORT}",
                                 "-f", str(vcl), "-s", "malloc,32m", "-T", "127.0.0.1:0"],
                                CDN_PORT, SERVER_START_LIMIT)
        self.addCleanup(stop, cache)

    def origin_requests(self, path):
        log = self.work / "access.log"
        return [line for line in log.read_text().splitlines() if f'"GET {path} ' in line] if log.exists() else []

    def test_a_cdn_set_up_as_the_guide_says_serves_the_launcher(self):
        reset_app_folder()
        # The site before the CDN: fresh Debian, the kuvaro site naming the
        # service host only, a release live there.
        self.serve_origin(self.site_lines(f"listen 127.0.0.1:{SERVICE_PORT};", "server_name 127.0.0.1;"),
                          debian_default=True)
        self.serve_cache()
        code, _, err = self.publish(f"{SERVICE}/client/")
        self.assertEqual(code, 0, err)

        # Step 3: the base address moves to the CDN's host only when told so.
        code, _, err = self.publish(CDN_BASE)
        self.assertEqual(code, 2, err)
        self.assertIn("--move-host", err)
        self.assertIn(f"{SERVICE}/client/", err)
        code, _, err = self.publish(CDN_BASE, "--move-host")
        self.assertEqual(code, 0, err)
        base = (self.webroot / RESINFO.lstrip("/")).read_text()[len("BASEURL="):]
        self.assertTrue(base.startswith(CDN_BASE), base)

        # Step 4 before step 1: Debian's site answered the CDN's host name.
        code, report = self.check()
        missing = [p for p in report["problems"] if p["kind"] == "missing"]
        self.assertEqual((code, [p["url"] for p in missing]), (1, [base + "kuvaro.exe.md5"]), report)
        self.assertIn('it carried "Host: localhost", so name localhost in server_name of the kuvaro site',
                      missing[0]["fix"])
        self.assertIn("default_server", missing[0]["fix"])

        # Step 1: the guide's lines, Debian's site removed. The CDN still
        # serves the 404 it stored, until it is purged.
        self.serve_origin(self.site_lines(f"listen 127.0.0.1:{SERVICE_PORT} default_server;",
                                          "server_name 127.0.0.1 localhost;"), debian_default=False)
        code, report = self.check()
        self.assertEqual((code, [p["url"] for p in report["problems"] if p["kind"] == "missing"]),
                         (1, [base + "kuvaro.exe.md5"]), report)
        done = subprocess.run(["varnishadm", "-n", str(self.work / "varnish"), "ban", "req.url", "~", "/client/"],
                              capture_output=True, text=True, timeout=TOOL_LIMIT)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        code, report = self.check()
        self.assertEqual((code, report["problems"]), (0, []), report)
        archive_path = base[len(f"http://localhost:{CDN_PORT}"):] + "kuvaro.exe.gz"
        self.assertEqual(len(self.origin_requests(archive_path)), 1, "the check's request reaches the origin once")

        # A signing launcher takes the release through the cache: its
        # archive comes from the CDN's store, not from the origin.
        self.client_log.write_bytes(b"")
        launcher = self.launch(program=SIGNED_LAUNCHER)
        self.assertEqual(launcher.wait(RUN_LIMIT), 0)
        self.assertEqual(self.client_log.read_bytes().decode("cp1252").split("\n")[0],
                         f"{APP_FOLDER_WIN}\\kuvaro.exe {base}")
        end_clients(self.probe)
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), STAND_IN_CLIENT)
        self.assertEqual(len(self.origin_requests(archive_path)), 1, "the launcher's archive came from the cache")
        self.assertTrue(any("Q-ORB KUVARO" in line and "kuvaro-publish check" not in line
                            for line in self.origin_requests(RESINFO)),
                        "the launcher asks the origin for the resource information")


if __name__ == "__main__":
    unittest.main(verbosity=2)

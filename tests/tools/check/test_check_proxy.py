"""`kuvaro-publish check` through a proxy: Debian's squid (scripts/squid-serve)
in front of nginx with the shipped configuration, found by --proxy or by the
variables Linux tools read.

Environment (set by the ctest entry):
  KUVARO_PUBLISH      the native kuvaro-publish
  KUVARO_NGINX_PORT   a loopback port for nginx
  KUVARO_PROXY_PORT   a loopback port for squid
"""

import os
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from test_check_servers import NGINX_PORT, NGINX_START_LIMIT, ROOT, Publication, problem_lines, run_check  # noqa: E402
from server_process import start_listening, stop  # noqa: E402

PROXY_PORT = int(os.environ["KUVARO_PROXY_PORT"])
ORIGIN = f"http://127.0.0.1:{NGINX_PORT}"
PROXY = f"http://127.0.0.1:{PROXY_PORT}"
# A port nobody listens on.
NO_PROXY_THERE = f"http://127.0.0.1:{PROXY_PORT + 1}"


class CheckThroughProxy(unittest.TestCase):
    def setUp(self):
        self.publication = Publication(NGINX_PORT)
        self.addCleanup(self.publication.close)
        work = tempfile.TemporaryDirectory(prefix="kuvaro-nginx-")
        self.addCleanup(work.cleanup)
        nginx = start_listening([str(ROOT / "scripts/nginx-serve"), str(self.publication.path), str(NGINX_PORT),
                                 work.name], NGINX_PORT, NGINX_START_LIMIT)
        self.addCleanup(stop, nginx)
        squid_work = tempfile.TemporaryDirectory(prefix="kuvaro-squid-")
        self.addCleanup(squid_work.cleanup)
        os.chmod(squid_work.name, 0o755)
        self.squid_log = pathlib.Path(squid_work.name) / "squid" / "access.log"
        squid = start_listening([str(ROOT / "scripts/squid-serve"), str(PROXY_PORT), str(self.squid_log.parent)],
                                PROXY_PORT, NGINX_START_LIMIT)
        self.addCleanup(stop, squid)
        for name in ("http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"):
            previous = os.environ.pop(name, None)
            if previous is not None:
                self.addCleanup(os.environ.__setitem__, name, previous)

    def proxied(self):
        """The addresses the proxy was asked for."""
        if not self.squid_log.exists():
            return []
        fields = [line.split() for line in self.squid_log.read_text().splitlines()]
        return [f[6] for f in fields if len(f) > 6 and not f[6].startswith("error:")]

    def test_a_sound_deployment_is_healthy_through_the_proxy_however_it_is_named(self):
        expected = [ORIGIN + "/1/resinfo-release1.txt", ORIGIN + "/client/kuvaro.exe.md5",
                    ORIGIN + "/client/kuvaro.exe.gz"]
        for name, args, environment in [
            ("--proxy", ["--proxy", PROXY], {}),
            ("http_proxy", [], {"http_proxy": PROXY}),
            ("--proxy over http_proxy", ["--proxy", PROXY], {"http_proxy": NO_PROXY_THERE}),
        ]:
            with self.subTest(name):
                before = len(self.proxied())
                os.environ.update(environment)
                try:
                    code, out, err = run_check(ORIGIN, *args)
                finally:
                    for key in environment:
                        os.environ.pop(key)
                self.assertEqual((code, problem_lines(out), err), (0, [], ""), out)
                # The launcher's optional self-update file is asked for too.
                self.assertLessEqual(set(expected), set(self.proxied()[before:]))

    def test_no_proxy_and_a_proxy_that_is_not_there(self):
        os.environ.update(http_proxy=PROXY, no_proxy="localhost,127.0.0.1")
        try:
            code, out, _ = run_check(ORIGIN)
        finally:
            os.environ.pop("http_proxy")
            os.environ.pop("no_proxy")
        self.assertEqual((code, problem_lines(out)), (0, []), out)
        self.assertEqual(self.proxied(), [])

        code, out, _ = run_check(ORIGIN, "--proxy", NO_PROXY_THERE)
        self.assertEqual(code, 5, out)
        self.assertIn(f"127.0.0.1:{PROXY_PORT + 1}", out)

        code, _, err = run_check(ORIGIN, "--proxy", "socks5://127.0.0.1:1080")
        self.assertEqual(code, 2)
        self.assertIn("not an http:// proxy", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)

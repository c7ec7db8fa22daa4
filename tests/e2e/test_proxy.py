"""The launcher behind a proxy: Debian's squid on a loopback port of the
test's own, named as the player's proxy the way Windows keeps it (the
Internet settings' fixed proxy and bypass list, WinHTTP's machine-wide
setting, a proxy setup script served on loopback), for the time of each
test (proxy_settings.py)."""

import os
import pathlib
import socket
import subprocess
import tempfile
import time
import unittest

from published import BASE_URL_PREFIX, CLIENT, RESINFO
from harness import CLIENT_ARCHIVE_PATH, CLIENT_DIGEST_PATH
from harness import (APP_FOLDER, RESTART_ADVICE, STAND_IN_CLIENT, WINDOW_TITLE, LauncherTestCase, SERVICE_PORT,
                     end_clients, end_clients_if_any, md5_text, reset_app_folder, wait_until, wine_processes_where)
from ntlm_proxy import NtlmProxy
from proxy_settings import (DIRECT, MACHINE_CONNECTIONS, PROXY, SCRIPT, USER_CONNECTIONS, Squid, clear_settings,
                            machine_settings, set_setting, user_settings)

PROXY_PORT = int(os.environ["KUVARO_PROXY_PORT"])
# Where the proxy setup script is served.
SCRIPT_PORT = PROXY_PORT + 1
# A second squid, that asks for a Basic sign-in.
SIGNIN_PORT = PROXY_PORT + 2
# The scripted proxy that asks for NTLM.
NTLM_PORT = PROXY_PORT + 3
SAVE_CREDENTIAL = os.environ["KUVARO_SAVE_CREDENTIAL"]
PLAYER, PASSWORD = "player", "s3cret-Pass"
RUN_LIMIT = 90
LOG = APP_FOLDER.parent / "launcher.log"
OLD_CLIENT = STAND_IN_CLIENT + b"\0old release"
NEW_CLIENT = STAND_IN_CLIENT + b"\0new release"


def log_text():
    return LOG.read_bytes().decode("cp1252") if LOG.exists() else ""


class ProxyRuns(LauncherTestCase):
    def setUp(self):
        super().setUp()
        clear_settings()
        self.addCleanup(clear_settings)
        LOG.unlink(missing_ok=True)
        self.addCleanup(end_clients_if_any, self.probe)
        self.squid = Squid(PROXY_PORT)
        self.addCleanup(self.squid.close)

    def origin(self, path):
        return f"http://127.0.0.1:{SERVICE_PORT}{path}"

    def publish(self, client, base=None):
        self.root.resinfo(BASE_URL_PREFIX + (base or self.root.base_url()))
        self.root.publish(CLIENT, client)

    def run_to_the_end(self):
        launcher = self.launch()
        try:
            self.assertEqual(launcher.wait(RUN_LIMIT), 0)
        except AssertionError:
            programs = sorted(wine_processes_where(lambda program: program.endswith(".exe")))
            raise AssertionError(f"the launcher did not end (probe: {self.probe.state()}, this prefix's programs: "
                                 f"{programs}); its log holds:\n{log_text()}\n"
                                 f"the proxy saw: {self.squid.requests()}") from None
        end_clients(self.probe)

    def test_first_run_and_update_go_through_the_players_proxy(self):
        set_setting(USER_CONNECTIONS, "DefaultConnectionSettings",
                    user_settings(DIRECT | PROXY, proxy=f"127.0.0.1:{PROXY_PORT}"))
        reset_app_folder()
        self.publish(OLD_CLIENT)
        server = self.serve()
        self.run_to_the_end()
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
        files = [RESINFO, CLIENT_DIGEST_PATH, CLIENT_ARCHIVE_PATH]
        # Every request went through the proxy, in the absolute form it needs.
        self.assertEqual(self.squid.urls(), [self.origin(p) for p in files])
        self.assertEqual(server.paths(), files)
        self.assertIn(f"route: 127.0.0.1:{PROXY_PORT}, by the proxy of the Internet settings", log_text())
        self.assertEqual(log_text().count("route: "), 1)

        # The proxy holds the old archive under the same address; the
        # launcher takes only a copy the server has confirmed. Python's
        # server dates a file to the second: the new release is a second on.
        self.publish(NEW_CLIENT)
        self.date_files(2)
        self.run_to_the_end()
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), NEW_CLIENT, self.squid.requests())

    def date_files(self, seconds):
        """Dates the published files `seconds` from now, as Python's server
        gives their Last-Modified (to the second)."""
        when = time.time() + seconds
        for path in self.root.path.rglob("*"):
            if path.is_file():
                os.utime(path, (when, when))

    def through_proxy(self, url):
        """The answer to curl asking the proxy for `url`."""
        return subprocess.run(["curl", "-s", "-i", "-x", f"http://127.0.0.1:{PROXY_PORT}", url],
                              capture_output=True, timeout=30).stdout

    def test_a_cached_digest_text_is_never_what_the_launcher_gets(self):
        set_setting(USER_CONNECTIONS, "DefaultConnectionSettings",
                    user_settings(DIRECT | PROXY, proxy=f"127.0.0.1:{PROXY_PORT}"))
        # Python's server sends no Cache-Control: the proxy keeps the texts,
        # and after a new release hands the old ones to any client that
        # allows a cached copy.
        reset_app_folder({CLIENT: OLD_CLIENT})
        self.publish(OLD_CLIENT)
        # A file changed just now is one squid does not take as fresh.
        self.date_files(-3600)
        self.serve()
        digest = self.origin(CLIENT_DIGEST_PATH)
        self.through_proxy(digest)
        self.publish(NEW_CLIENT)
        cached = self.through_proxy(digest)
        self.assertIn(b"X-Cache: HIT", cached)
        self.assertTrue(cached.endswith(md5_text(OLD_CLIENT)), cached)

        self.run_to_the_end()
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), NEW_CLIENT)

    def test_an_origin_the_proxy_cannot_reach_is_retried_and_named_in_the_log(self):
        set_setting(USER_CONNECTIONS, "DefaultConnectionSettings",
                    user_settings(DIRECT | PROXY, proxy=f"127.0.0.1:{PROXY_PORT}"))
        reset_app_folder()
        self.publish(OLD_CLIENT)
        launcher = self.launch()
        refusal = f"proxy 127.0.0.1:{PROXY_PORT} answered 503 for {self.origin(RESINFO)}"
        try:
            wait_until(lambda: log_text().count(refusal) >= 2, RUN_LIMIT, what="two attempts refused by the proxy")
        except AssertionError:
            raise AssertionError(f"the log holds:\n{log_text()}") from None
        self.assertTrue(launcher.running())
        self.serve()
        self.assertEqual(launcher.wait(RUN_LIMIT), 0)
        end_clients(self.probe)
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)

    def test_an_answer_that_ends_with_the_connection_is_read_to_its_end_and_judged_by_its_digest(self):
        # An origin that answers chunked: squid passes each answer to an
        # HTTP/1.0 client without a length, and ends it with the connection.
        # Without a length, an archive short of its end ends like a whole
        # one: only its digest tells.
        set_setting(USER_CONNECTIONS, "DefaultConnectionSettings",
                    user_settings(DIRECT | PROXY, proxy=f"127.0.0.1:{PROXY_PORT}"))
        reset_app_folder()
        self.publish(OLD_CLIENT)
        server = self.serve()
        cut = [True]

        def chunked(handler):
            data = (self.root.path / handler.path.lstrip("/")).read_bytes()
            if handler.path.endswith(".gz") and cut[0]:
                data = data[:len(data) // 2]
            body = b"".join(b"%x\r\n%s\r\n" % (len(data[i:i + 100]), data[i:i + 100])
                            for i in range(0, len(data), 100)) + b"0\r\n\r\n"
            handler.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nCache-Control: no-store\r\n"
                                b"Connection: close\r\n\r\n" + body)
            handler.close_connection = True

        for path in (RESINFO, "/files/kuvaro.exe.md5", "/files/kuvaro.exe.gz"):
            server.rules[path] = chunked
        head = subprocess.run(["curl", "-s", "-0", "-D", "-", "-o", "/dev/null", "-x",
                               f"http://127.0.0.1:{PROXY_PORT}", self.origin(RESINFO)],
                              capture_output=True, timeout=30).stdout
        status, fields = head.split(b"\r\n", 1)
        self.assertTrue(status.endswith(b" 200 OK") and b"Content-Length" not in fields and
                        b"Transfer-Encoding" not in fields, head)

        launcher = self.launch()
        state = self.wait_for_box(launcher, RUN_LIMIT)
        self.assertTrue(state["box_text"].startswith(b"kuvaro.exe invalid md5\r\n"), state["box_text"])
        self.close_after_box(launcher)
        self.assertFalse((APP_FOLDER / CLIENT).exists())

        cut[0] = False
        self.run_to_the_end()
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)

    def test_the_machine_wide_winhttp_proxy_is_taken_when_the_player_has_none(self):
        set_setting(MACHINE_CONNECTIONS, "WinHttpSettings", machine_settings(f"127.0.0.1:{PROXY_PORT}"))
        reset_app_folder({CLIENT: OLD_CLIENT})
        self.publish(OLD_CLIENT)
        self.serve()
        self.run_to_the_end()
        self.assertEqual(self.squid.urls(), [self.origin(RESINFO), self.origin(CLIENT_DIGEST_PATH)], log_text())
        self.assertIn(f"route: 127.0.0.1:{PROXY_PORT}, by the machine's WinHTTP proxy setting", log_text())

    def test_the_bypass_list_sends_local_names_straight_to_the_server(self):
        # "localhost" has no dot: <local> takes it past the proxy, while the
        # dotted address of the resource information goes through it.
        set_setting(USER_CONNECTIONS, "DefaultConnectionSettings",
                    user_settings(DIRECT | PROXY, proxy=f"http=127.0.0.1:{PROXY_PORT}", bypass="<local>"))
        reset_app_folder()
        self.publish(OLD_CLIENT, base=f"http://localhost:{SERVICE_PORT}/files/".encode())
        server = self.serve()
        self.run_to_the_end()
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
        self.assertEqual(self.squid.urls(), [self.origin(RESINFO)])
        self.assertEqual(server.paths(), [RESINFO, CLIENT_DIGEST_PATH, CLIENT_ARCHIVE_PATH])

    def test_a_setup_script_chooses_the_proxy_for_one_host_and_straight_for_another(self):
        script = (f'function FindProxyForURL(url, host) {{\n'
                  f'  if (host == "127.0.0.1") return "PROXY 127.0.0.1:{PROXY_PORT}; DIRECT";\n'
                  f'  return "DIRECT";\n}}\n')
        script_root = type(self.root)()
        self.addCleanup(script_root.close)
        script_root.write("/proxy.pac", script.encode())
        self.serve(root=script_root, port=SCRIPT_PORT)
        set_setting(USER_CONNECTIONS, "DefaultConnectionSettings",
                    user_settings(DIRECT | SCRIPT, script=f"http://127.0.0.1:{SCRIPT_PORT}/proxy.pac"))
        reset_app_folder()
        self.publish(OLD_CLIENT, base=f"http://localhost:{SERVICE_PORT}/files/".encode())
        server = self.serve()
        self.run_to_the_end()
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
        self.assertEqual(self.squid.urls(), [self.origin(RESINFO)])
        self.assertEqual(server.paths(), [RESINFO, CLIENT_DIGEST_PATH, CLIENT_ARCHIVE_PATH])
        self.assertIn(f"route: 127.0.0.1:{PROXY_PORT}, by the proxy setup script "
                      f"http://127.0.0.1:{SCRIPT_PORT}/proxy.pac", log_text())

    def test_a_setup_scripts_direct_is_followed_past_the_fixed_proxy_beside_it(self):
        # The script's DIRECT is an answer: neither the fixed proxy of the
        # same settings nor the machine's WinHTTP proxy takes its place.
        script_root = type(self.root)()
        self.addCleanup(script_root.close)
        script_root.write("/proxy.pac", b'function FindProxyForURL(url, host) { return "DIRECT"; }\n')
        self.serve(root=script_root, port=SCRIPT_PORT)
        set_setting(USER_CONNECTIONS, "DefaultConnectionSettings",
                    user_settings(DIRECT | PROXY | SCRIPT, proxy=f"127.0.0.1:{PROXY_PORT}",
                                  script=f"http://127.0.0.1:{SCRIPT_PORT}/proxy.pac"))
        set_setting(MACHINE_CONNECTIONS, "WinHttpSettings", machine_settings(f"127.0.0.1:{PROXY_PORT}"))
        reset_app_folder({CLIENT: OLD_CLIENT})
        self.publish(OLD_CLIENT)
        server = self.serve()
        self.run_to_the_end()
        self.assertEqual(self.squid.urls(), [], log_text())
        self.assertEqual(server.paths(), [RESINFO, CLIENT_DIGEST_PATH])
        self.assertIn(f"route: direct, by the proxy setup script http://127.0.0.1:{SCRIPT_PORT}/proxy.pac "
                      f'(it answered "DIRECT")', log_text())

    def test_a_setup_script_that_never_comes_leaves_the_way_to_the_fixed_proxy(self):
        # A server that takes the connection and sends nothing: the question
        # to the script is given up, and the fixed proxy beside it is taken.
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        silent.bind(("127.0.0.1", SCRIPT_PORT))
        silent.listen(8)
        set_setting(USER_CONNECTIONS, "DefaultConnectionSettings",
                    user_settings(DIRECT | PROXY | SCRIPT, proxy=f"127.0.0.1:{PROXY_PORT}",
                                  script=f"http://127.0.0.1:{SCRIPT_PORT}/proxy.pac"))
        reset_app_folder({CLIENT: OLD_CLIENT})
        self.publish(OLD_CLIENT)
        self.serve()
        self.run_to_the_end()
        self.assertEqual(self.squid.urls(), [self.origin(RESINFO), self.origin(CLIENT_DIGEST_PATH)])
        self.assertIn(f"proxy setup script http://127.0.0.1:{SCRIPT_PORT}/proxy.pac", log_text())
        self.assertIn(f"route: 127.0.0.1:{PROXY_PORT}, by the proxy of the Internet settings", log_text())


def save_credential(*arguments):
    result = subprocess.run(["wine", SAVE_CREDENTIAL, *arguments], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"save_credential {arguments[0]} failed: {result.returncode}")


class SignInTestCase(LauncherTestCase):
    """The player's proxy, on PORT, asks for a sign-in; what is saved for it
    in the Credential Manager is the test's to say. start_proxy() makes it."""

    PORT = None

    def start_proxy(self):
        raise NotImplementedError

    def setUp(self):
        super().setUp()
        clear_settings()
        self.addCleanup(clear_settings)
        LOG.unlink(missing_ok=True)
        self.addCleanup(end_clients_if_any, self.probe)
        self.target = f"127.0.0.1:{self.PORT}"
        save_credential("remove", self.target)
        self.addCleanup(save_credential, "remove", self.target)
        self.proxy = self.start_proxy()
        self.addCleanup(self.proxy.close)
        set_setting(USER_CONNECTIONS, "DefaultConnectionSettings",
                    user_settings(DIRECT | PROXY, proxy=self.target))
        reset_app_folder()
        self.root.resinfo(BASE_URL_PREFIX + self.root.base_url())
        self.root.publish(CLIENT, OLD_CLIENT)


class ProxySignIn(SignInTestCase):
    """squid with Basic sign-in."""

    PORT = SIGNIN_PORT

    def start_proxy(self):
        work = tempfile.TemporaryDirectory(prefix="kuvaro-passwords-")
        self.addCleanup(work.cleanup)
        os.chmod(work.name, 0o755)
        passwords = pathlib.Path(work.name) / "passwords"
        subprocess.run(["htpasswd", "-b", "-c", "-B", str(passwords), PLAYER, PASSWORD], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        os.chmod(passwords, 0o644)
        return Squid(self.PORT, passwords)

    def test_the_sign_in_saved_for_the_proxy_is_given_and_kept_out_of_the_log(self):
        save_credential("save", self.target, PLAYER, PASSWORD)
        self.serve()
        launcher = self.launch()
        self.assertEqual(launcher.wait(RUN_LIMIT), 0, log_text())
        end_clients(self.probe)
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
        signed_in = [url for status, _, url in self.proxy.requests() if not status.endswith("/407")]
        self.assertEqual(len(signed_in), 3, self.proxy.requests())
        for secret in (PASSWORD, "czNjcmV0LVBhc3M"):  # the password, and its part of the base64
            self.assertNotIn(secret, log_text())

    def test_without_a_saved_sign_in_one_box_names_the_proxy_and_the_window_stays(self):
        self.serve()
        launcher = self.launch()
        # The system's prompt comes first, once; cancelled, it leaves the box.
        prompt = self.wait_for_box(launcher, RUN_LIMIT)
        self.assertEqual(prompt["box_caption"], WINDOW_TITLE)
        self.assertNotIn(b"asks for a sign-in\r\n", prompt["box_text"])
        self.probe.ask("cancel")
        wait_until(lambda: self.probe.state().get("box_wtext") != prompt.get("box_wtext") or
                   not self.probe.state().get("box"), RUN_LIMIT, what="the prompt gone")
        state = self.wait_for_box(launcher, RUN_LIMIT)
        self.assertEqual(state["box_text"],
                         f"the network's proxy {self.target} asks for a sign-in\r\n\r\n".encode() + RESTART_ADVICE)
        self.assertEqual(state["box_caption"], WINDOW_TITLE)
        self.probe.ask("dismiss")
        # It keeps asking, with no second box, until the player closes it.
        wait_until(lambda: log_text().count(f"proxy {self.target} answered 407") >= 3, RUN_LIMIT,
                   what="more attempts after the box")
        self.assertFalse(self.probe.state().get("box"))
        self.probe.ask("close")
        self.assertEqual(launcher.wait(20), 0)
        self.assertEqual((APP_FOLDER / CLIENT).exists(), False)


class NtlmSignIn(SignInTestCase):
    """A company's proxy that takes NTLM only (ntlm_proxy.py), with the
    player's sign-in saved for it in the Credential Manager."""

    PORT = NTLM_PORT

    def start_proxy(self):
        return NtlmProxy(self.PORT, PLAYER, "SCHOOL", PASSWORD)

    def test_the_saved_sign_in_answers_the_challenge_on_one_connection(self):
        save_credential("save", self.target, "SCHOOL\\" + PLAYER, PASSWORD)
        self.serve()
        launcher = self.launch()
        self.assertEqual(launcher.wait(RUN_LIMIT), 0, f"{log_text()}\nthe proxy saw: {self.proxy.legs}")
        end_clients(self.probe)
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), OLD_CLIENT)
        origin = f"http://127.0.0.1:{SERVICE_PORT}"
        self.assertEqual(self.proxy.passed,
                         [origin + p for p in (RESINFO, CLIENT_DIGEST_PATH, CLIENT_ARCHIVE_PATH)])
        signed_in = [leg for leg in self.proxy.legs if leg[0] == "authenticate" and leg[-1] == "signed in"]
        self.assertEqual(signed_in, [("authenticate", PLAYER, "SCHOOL", "signed in")] * 3, self.proxy.legs)
        # Whatever the player's own logon tried first, nothing came out of turn.
        self.assertEqual([leg for leg in self.proxy.legs if leg[0] in ("out of turn", "broken")], [])
        self.assertNotIn(PASSWORD, log_text())


if __name__ == "__main__":
    unittest.main(verbosity=2)

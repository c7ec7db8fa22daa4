"""The launcher against Debian's stock Apache, with mod_deflate enabled as the
package installs it: Apache packs text answers with gzip for any client that
offers it, and the launcher offers "gzip, deflate" in every request."""

import pathlib
import tempfile
import unittest

from published import BASE_URL_PREFIX, CLIENT, RESINFO
from harness import CLIENT_ARCHIVE_PATH, CLIENT_DIGEST_PATH
from harness import (APP_FOLDER, SERVER_START_LIMIT, SERVICE_PORT, STAND_IN_CLIENT, WINDOW_TITLE, LauncherTestCase,
                     end_clients, leftover_temp_files, reset_app_folder, start_listening, stop)

RUN_LIMIT = 90


class Apache:
    """apache2 on 127.0.0.1:port serving a web root, started with a
    configuration of its own (scripts/apache-serve) and stopped on close."""

    def __init__(self, root, port=SERVICE_PORT):
        self._tmp = tempfile.TemporaryDirectory(prefix="kuvaro-apache-")
        self.work = pathlib.Path(self._tmp.name)
        serve = pathlib.Path(__file__).resolve().parents[2] / "scripts/apache-serve"
        self.process = start_listening([str(serve), str(root.path), str(port), str(self.work)], port,
                                       SERVER_START_LIMIT)

    def log(self):
        """(request line, status, Content-Encoding sent or "-", body bytes) per request."""
        entries = []
        for line in (self.work / "access.log").read_text(errors="replace").splitlines():
            request, _, rest = line[1:].partition('" ')
            status, encoding, size = rest.split(" ", 2)
            entries.append((request, int(status), encoding.strip('"'), size))
        return entries

    def close(self):
        stop(self.process)
        self._tmp.cleanup()


class StockApache(LauncherTestCase):
    def report(self, apache):
        for request, status, encoding, size in apache.log():
            print(f"  apache: {request} -> {status}, Content-Encoding {encoding}, {size} bytes sent", flush=True)

    def test_long_server_message_is_shown_decoded(self):
        message = b"".join(b"Maintenance of the game servers, part %d: please come back after 18:00 JST.\r\n" % i
                           for i in range(34))
        self.assertGreater(len(message), 2500)
        self.root.resinfo(message)
        apache = self.serve(Apache)
        launcher = self.launch()
        state = self.wait_for_box(launcher, RUN_LIMIT)
        self.assertEqual(state["box_text"], message)
        self.assertEqual(state["box_caption"], WINDOW_TITLE)
        self.probe.ask("dismiss")
        self.assertEqual(launcher.wait(20), 0)
        self.report(apache)
        request, status, encoding, size = apache.log()[0]
        self.assertEqual((request, status), (f"GET {RESINFO} HTTP/1.0", 200))
        self.assertEqual(encoding, "gzip")  # what made the test worth having
        self.assertLess(int(size), len(message))

    def test_publication_is_updated_and_the_client_started(self):
        reset_app_folder({CLIENT: b"MZ old client"})
        self.root.resinfo(BASE_URL_PREFIX + self.root.base_url())
        self.root.publish(CLIENT, STAND_IN_CLIENT)
        apache = self.serve(Apache)
        launcher = self.launch()
        try:
            self.assertEqual(launcher.wait(RUN_LIMIT), 0)
            self.assertEqual(self.probe.state()["client"], 1)
        finally:
            end_clients(self.probe)
        self.report(apache)
        self.assertEqual((APP_FOLDER / CLIENT).read_bytes(), STAND_IN_CLIENT)
        self.assertEqual([entry[0].split(" ")[1] for entry in apache.log()],
                         [RESINFO, CLIENT_DIGEST_PATH, CLIENT_ARCHIVE_PATH])
        self.assertTrue(all(entry[1] == 200 for entry in apache.log()))
        self.assertEqual(leftover_temp_files(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)

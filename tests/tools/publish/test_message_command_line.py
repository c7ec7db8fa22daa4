"""The Windows kuvaro-publish under Wine, a message typed on its command
line: whatever the system code page (932 on a Japanese system, 1252 on a
Western one), the players get the message in Shift_JIS, and a character
Shift_JIS lacks is refused by name.

Environment (set by the ctest entry):
  KUVARO_PUBLISH_EXE   the Windows kuvaro-publish
"""

import os
import pathlib
import subprocess
import tempfile
import unittest

PUBLISH = os.environ["KUVARO_PUBLISH_EXE"]
RUN_LIMIT = 120
EXIT_USAGE = 2
NOTICE = "メンテナンス中です 18:00～"
# Wine takes the system code page from the Unix locale.
SYSTEMS = {"Japanese (932)": "ja_JP.UTF-8", "Western (1252)": "C.UTF-8"}


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class MessageOnTheCommandLine(unittest.TestCase):
    def publish(self, locale, *args):
        work = tempfile.TemporaryDirectory(prefix="kuvaro-message-")
        self.addCleanup(work.cleanup)
        webroot = pathlib.Path(work.name) / "www"
        env = dict(os.environ, LC_ALL=locale)
        done = subprocess.run(["wine", PUBLISH, "--webroot", windows_path(webroot), *args], env=env,
                              capture_output=True, timeout=RUN_LIMIT)
        resinfo = webroot / "1/resinfo-release1.txt"
        return done, resinfo.read_bytes() if resinfo.exists() else None

    def test_published_in_shift_jis_on_every_system(self):
        for system, locale in SYSTEMS.items():
            for form in (["--message", NOTICE], ["--message=" + NOTICE]):
                with self.subTest(system, form=form[0]):
                    done, published = self.publish(locale, *form)
                    self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
                    self.assertEqual(published, NOTICE.encode("cp932"))

    def test_a_character_shift_jis_lacks_is_refused_by_name(self):
        for system, locale in SYSTEMS.items():
            with self.subTest(system):
                done, published = self.publish(locale, "--message", "返金は5€まで")
                self.assertEqual(done.returncode, EXIT_USAGE, done.stderr.decode(errors="replace"))
                self.assertIn("U+20AC \"€\"".encode(), done.stderr)
                self.assertIsNone(published)


if __name__ == "__main__":
    unittest.main(verbosity=2)

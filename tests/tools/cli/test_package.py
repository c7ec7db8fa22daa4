"""The tool on its own: `cmake --install` of its component, and the Debian
package `cpack -G DEB` makes of it, unpacked into a scratch root (never into
the system) and run from there.

Environment (set by the ctest entry):
  KUVARO_BUILD_DIR   the native build folder, with kuvaro-publish built
"""

import os
import pathlib
import subprocess
import tempfile
import unittest

BUILD = pathlib.Path(os.environ["KUVARO_BUILD_DIR"])
LIMIT = 240  # seconds; packing takes a few


def run(*args, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=LIMIT, **kwargs)


class ToolPackage(unittest.TestCase):
    def setUp(self):
        work = tempfile.TemporaryDirectory(prefix="kuvaro-package-")
        self.addCleanup(work.cleanup)
        self.work = pathlib.Path(work.name)

    def check_installed(self, root, prefix):
        program = root / prefix / "bin/kuvaro-publish"
        done = run(program, "--help")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Exit codes:", done.stdout)
        self.assertIn("promote rN", done.stdout)
        for name in ("kuvaro.conf", "kuvaro-tls.conf", "kuvaro-site.conf.example", "kuvaro-site-tls.conf.example",
                     "kuvaro-site-both.conf.example"):
            self.assertTrue((root / prefix / "share/kuvaro-publish/nginx" / name).is_file(), name)
        for name in ("operators.md", "exit-codes.md", "copyright"):
            self.assertTrue((root / prefix / "share/doc/kuvaro-publish" / name).is_file(), name)
        # It works from where it lies: a key made and read back.
        key = self.work / "release.key"
        made = run(program, "keygen", "--out", key)
        self.assertEqual(made.returncode, 0, made.stderr)
        shown = run(program, "keygen", "--public", key)
        self.assertEqual((shown.returncode, shown.stdout), (0, made.stdout.splitlines()[-1] + "\n"), shown.stderr)
        key.unlink()
        pathlib.Path(str(key) + ".last-release").unlink()

    def test_cmake_install_puts_the_program_and_the_nginx_examples_under_the_prefix(self):
        prefix = self.work / "prefix"
        done = run("cmake", "--install", BUILD, "--component", "kuvaro-publish", "--prefix", prefix)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.check_installed(prefix, ".")
        installed = sorted(str(p.relative_to(prefix)) for p in prefix.rglob("*") if p.is_file())
        # The program, its guide, exit codes and copyright, and its nginx
        # examples; nothing of the launcher's.
        self.assertEqual(len(installed), 9, installed)

    def test_the_debian_package_holds_the_tool_and_names_its_libraries(self):
        out = self.work / "out"
        done = run("cpack", "-G", "DEB", "--config", BUILD / "CPackConfig.cmake", "-B", out, cwd=self.work)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        packages = list(out.glob("kuvaro-publish_*.deb"))
        self.assertEqual(len(packages), 1, done.stdout)
        info = run("dpkg-deb", "--field", packages[0], "Package", "Depends").stdout
        self.assertIn("Package: kuvaro-publish", info)
        self.assertIn("libssl3", info)
        self.assertIn("libdivsufsort3", info)
        root = self.work / "root"
        unpacked = run("dpkg-deb", "-x", packages[0], root)
        self.assertEqual(unpacked.returncode, 0, unpacked.stderr)
        self.check_installed(root, "usr")
        contents = run("dpkg-deb", "-c", packages[0]).stdout
        self.assertNotIn("launcher", contents)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The player's proxy for launcher tests: Debian's squid run by the test
(scripts/squid-serve), and the Windows settings that name a proxy, written
into the prefix with `wine reg add` in the binary layouts Windows keeps
(DefaultConnectionSettings of the Internet settings, WinHttpSettings of
WinHTTP's machine setting)."""

import os
import pathlib
import struct
import subprocess
import tempfile

from harness import SERVER_START_LIMIT, start_listening, stop

USER_CONNECTIONS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
MACHINE_CONNECTIONS = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
# DefaultConnectionSettings' flags.
DIRECT, PROXY, SCRIPT = 1, 2, 4


def _texts(*texts):
    return b"".join(struct.pack("<I", len(t)) + t.encode() for t in texts)


def user_settings(flags, proxy="", bypass="", script=""):
    """What the Windows proxy settings page writes (magic 0x46)."""
    return struct.pack("<III", 0x46, 1, flags) + _texts(proxy, bypass, script) + bytes(32)


def machine_settings(proxy, bypass=""):
    """What `netsh winhttp set proxy` writes (magic 0x18; Wine reads it only
    with the second word 0)."""
    return struct.pack("<III", 0x18, 0, DIRECT | PROXY) + _texts(proxy, bypass)


def wine_reg(*arguments):
    result = subprocess.run(["wine", "reg", *arguments], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            timeout=60)
    return result.returncode


def set_setting(key, name, value):
    code = wine_reg("add", key, "/v", name, "/t", "REG_BINARY", "/d", value.hex(), "/f")
    if code != 0:
        raise AssertionError(f"wine reg add {key} {name} failed: {code}")


def clear_settings():
    wine_reg("delete", USER_CONNECTIONS, "/v", "DefaultConnectionSettings", "/f")
    wine_reg("delete", MACHINE_CONNECTIONS, "/v", "WinHttpSettings", "/f")


class Squid:
    """scripts/squid-serve on 127.0.0.1:port."""

    def __init__(self, port, passwords=None):
        self._tmp = tempfile.TemporaryDirectory(prefix="kuvaro-squid-")
        # squid writes its logs as its own user, which must reach the folder.
        os.chmod(self._tmp.name, 0o755)
        work = pathlib.Path(self._tmp.name) / "squid"
        self.access_log = work / "access.log"
        serve = pathlib.Path(__file__).resolve().parents[2] / "scripts/squid-serve"
        command = [str(serve), str(port), str(work)] + ([str(passwords)] if passwords else [])
        self.process = start_listening(command, port, SERVER_START_LIMIT)

    def requests(self):
        """(result code/status, method, URL) of each request, in order."""
        if not self.access_log.exists():
            return []
        lines = [line.split() for line in self.access_log.read_text(errors="replace").splitlines()]
        # A connection that sends nothing (start_listening's look) is
        # logged as an error, not as a request.
        return [(fields[3], fields[5], fields[6]) for fields in lines
                if len(fields) > 6 and not fields[6].startswith("error:")]

    def urls(self):
        return [url for _, _, url in self.requests()]

    def close(self):
        stop(self.process)
        self._tmp.cleanup()

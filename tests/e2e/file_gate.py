"""Holds a process at the moment it opens or reads a file in chosen folders.

fanotify permission events (Linux, root) stop the opening or reading system
call until the listener answers, so a test can end a program at an exact
point of its work instead of after a guessed sleep: the listener sees the
event, does what it must (for example kill the program) and only then lets
the call go on. An inotify queue over the same folders tells the listener
what has already happened there (renames, creations): a rename is queued
before any later open can be held, so draining it first keeps the order.

Under Wine the wineserver opens files for its clients and the program reads
them itself, so an open is seen from the wineserver's pid and a read from
the program's.
"""

import ctypes
import os
import select
import struct
import threading

_libc = ctypes.CDLL(None, use_errno=True)
_libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int, ctypes.c_char_p]

FAN_CLASS_CONTENT = 0x4
FAN_CLOEXEC = 0x1
FAN_MARK_ADD = 0x1
FAN_OPEN_PERM = 0x10000
FAN_ACCESS_PERM = 0x20000
FAN_OPEN_EXEC_PERM = 0x40000
FAN_EVENT_ON_CHILD = 0x08000000
FAN_ALLOW = 0x1
AT_FDCWD = -100
_EVENT = struct.Struct("IBBHQii")
_RESPONSE = struct.Struct("iI")

IN_CREATE = 0x100
IN_DELETE = 0x200
IN_MOVED_FROM = 0x40
IN_MOVED_TO = 0x80
IN_CLOSE_WRITE = 0x8
IN_NONBLOCK = os.O_NONBLOCK
_INOTIFY_EVENT = struct.Struct("iIII")

# How long the listener waits for an event before it looks at its stop flag.
_POLL_MS = 100


class Event:
    """One held open or read: kind is "open", "read" or "exec"."""

    def __init__(self, mask, path, pid):
        self.kind = ("exec" if mask & FAN_OPEN_EXEC_PERM else "read" if mask & FAN_ACCESS_PERM else "open")
        self.path = path
        self.pid = pid


class FileGate:
    """While open, calls decide(event, history) for every open and read of a
    file in `folders` (one level deep); history is the list of
    (inotify mask, folder, name) of what happened in those folders so far.
    decide runs on the listener thread while the call is held: it must not
    open files in the folders itself (it would wait on itself), but it may
    stat them and send signals."""

    def __init__(self, folders, decide):
        self._decide = decide
        self.history = []
        self.error = None
        self._fan = _libc.fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, os.O_RDONLY | os.O_LARGEFILE)
        if self._fan < 0:
            raise OSError(ctypes.get_errno(), "fanotify_init (needs root)")
        self._ino = _libc.inotify_init1(IN_NONBLOCK | os.O_CLOEXEC)
        self._watches = {}
        try:
            mask = FAN_OPEN_PERM | FAN_ACCESS_PERM | FAN_OPEN_EXEC_PERM | FAN_EVENT_ON_CHILD
            for folder in folders:
                if _libc.fanotify_mark(self._fan, FAN_MARK_ADD, mask, AT_FDCWD, str(folder).encode()) != 0:
                    raise OSError(ctypes.get_errno(), f"fanotify_mark {folder}")
                wd = _libc.inotify_add_watch(self._ino, str(folder).encode(),
                                             IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE)
                self._watches[wd] = str(folder)
        except Exception:
            os.close(self._fan)
            os.close(self._ino)
            raise
        self._stop = False
        self._thread = threading.Thread(target=self._listen, daemon=True)
        self._thread.start()

    def close(self):
        """Stops listening; closing the queue lets every held call go on.
        Closing twice is allowed."""
        if self._stop:
            return
        self._stop = True
        self._thread.join(10)
        os.close(self._fan)
        os.close(self._ino)
        if self.error:
            raise self.error

    def _drain_history(self):
        while True:
            try:
                data = os.read(self._ino, 65536)
            except BlockingIOError:
                return
            offset = 0
            while offset < len(data):
                wd, mask, _, length = _INOTIFY_EVENT.unpack_from(data, offset)
                name = data[offset + _INOTIFY_EVENT.size: offset + _INOTIFY_EVENT.size + length].rstrip(b"\0")
                self.history.append((mask, self._watches.get(wd), name.decode(errors="replace")))
                offset += _INOTIFY_EVENT.size + length

    def _listen(self):
        poller = select.poll()
        poller.register(self._fan, select.POLLIN)
        while not self._stop:
            if not poller.poll(_POLL_MS):
                continue
            data = os.read(self._fan, 64 * _EVENT.size)
            offset = 0
            while offset < len(data):
                length, _, _, _, mask, fd, pid = _EVENT.unpack_from(data, offset)
                offset += length
                try:
                    if fd >= 0 and self.error is None:
                        path = os.readlink(f"/proc/self/fd/{fd}")
                        self._drain_history()
                        self._decide(Event(mask, path, pid), self.history)
                except Exception as error:  # reported by close(); the held call still goes on
                    self.error = error
                finally:
                    if fd >= 0:
                        os.write(self._fan, _RESPONSE.pack(fd, FAN_ALLOW))
                        os.close(fd)

"""Web servers that tests run as programs of their own (nginx, Apache, each
through its script in scripts/): started in the foreground, waited for until
they listen, and ended."""

import socket
import subprocess
import time

# How often a starting server is asked whether it listens yet.
POLL_INTERVAL = 0.05
# What an ending server gets before it is killed.
STOP_LIMIT = 15


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def start_listening(command, port, limit, env=None):
    """Starts `command` (with the environment `env`, or this process's) and
    returns its process once something accepts on 127.0.0.1:`port`. A server
    that ends first, or does not listen within `limit` seconds, is ended and
    the test fails."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    deadline = time.monotonic() + limit
    while not listening(port):
        if process.poll() is not None or time.monotonic() > deadline:
            stop(process)
            raise AssertionError(f"{command[0]} does not listen on port {port} (exit code {process.returncode})")
        time.sleep(POLL_INTERVAL)
    return process


def stop(process):
    """Ends a server started by start_listening, killing it if it lingers."""
    if process.poll() is None:
        process.terminate()
    try:
        process.wait(STOP_LIMIT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(STOP_LIMIT)

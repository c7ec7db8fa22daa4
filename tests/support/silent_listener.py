"""A listener that accepts connections on one address of the network
namespace this runs in and never sends a byte: a path that breaks after the
handshake. Prints "listening" once it accepts, then the wall-clock time of
each connection it accepted. Holds every connection until its input closes.

Usage: silent_listener.py ADDRESS PORT
"""

import socket
import sys
import threading
import time


def main():
    address, port = sys.argv[1], int(sys.argv[2])
    listener = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(16)
    held = []

    def accept():
        while True:
            connection, _ = listener.accept()
            held.append(connection)
            print(f"{time.time():.3f}", flush=True)

    threading.Thread(target=accept, daemon=True).start()
    print("listening", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()

"""A web root served over HTTP/1.0 on one address of the network namespace
this runs in (started there with `ip netns exec`), every answer marked
`Cache-Control: no-cache` as the shipped server configuration marks it.
Prints "listening" once it accepts, then one line per request: the
wall-clock time it arrived, its path and its Host line, tab-separated. Ends
when its input closes.

Usage: namespace_server.py WEBROOT ADDRESS PORT
"""

import http.server
import socket
import socketserver
import sys
import threading
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        print(f"{self.server.arrived.get(self.connection, time.time()):.3f}\t{self.path}\t{self.headers.get('Host')}",
              flush=True)
        return super().do_GET()

    def end_headers(self):
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def get_request(self):
        connection, address = super().get_request()
        self.arrived[connection] = time.time()
        return connection, address


def main():
    root, address, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    Server.address_family = socket.AF_INET6 if ":" in address else socket.AF_INET
    Server.arrived = {}
    server = Server((address, port), lambda *a, **k: Handler(*a, directory=root, **k))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("listening", flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()

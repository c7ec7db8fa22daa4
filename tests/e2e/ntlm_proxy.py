"""A scripted proxy that asks for an NTLM sign-in and checks it the way a
company's proxy does: a negotiate message (type 1) is answered by a
challenge (type 2) on the same kept connection, and the authenticate message
(type 3) that follows on that connection must carry the expected user and an
NTLMv2 response computed from the expected password for that challenge.
Then the request is passed to the origin and its answer relayed."""

import base64
import hashlib
import hmac
import os
import socket
import struct
import threading

SIGNATURE = b"NTLMSSP\0"
# Negotiate flags of the challenge: Unicode, target requested, NTLM,
# always sign, domain target, extended session security, target info, 128/56.
CHALLENGE_FLAGS = 0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00010000 | 0x00080000 | 0x00800000 | \
    0x20000000 | 0x80000000


def md4(data):
    """RFC 1320; OpenSSL 3 keeps MD4 out of its default provider."""
    def rotate(x, n):
        return (x << n | x >> (32 - n)) & 0xffffffff
    message = data + b"\x80" + b"\0" * ((55 - len(data)) % 64) + struct.pack("<Q", len(data) * 8)
    a, b, c, d = 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476
    for chunk in range(0, len(message), 64):
        x = struct.unpack("<16I", message[chunk:chunk + 64])
        aa, bb, cc, dd = a, b, c, d
        for i in range(16):
            k, s = i, (3, 7, 11, 19)[i % 4]
            a = rotate((a + ((b & c) | (~b & d)) + x[k]) & 0xffffffff, s)
            a, b, c, d = d, a, b, c
        for i in range(16):
            k, s = (i % 4) * 4 + i // 4, (3, 5, 9, 13)[i % 4]
            a = rotate((a + ((b & c) | (b & d) | (c & d)) + x[k] + 0x5a827999) & 0xffffffff, s)
            a, b, c, d = d, a, b, c
        for i in range(16):
            k, s = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)[i], (3, 9, 11, 15)[i % 4]
            a = rotate((a + (b ^ c ^ d) + x[k] + 0x6ed9eba1) & 0xffffffff, s)
            a, b, c, d = d, a, b, c
        a, b, c, d = (a + aa) & 0xffffffff, (b + bb) & 0xffffffff, (c + cc) & 0xffffffff, (d + dd) & 0xffffffff
    return struct.pack("<4I", a, b, c, d)


def ntlmv2_proof(password, user, domain, server_challenge, blob):
    """The NTProofStr a client that knows `password` sends (MS-NLMP 3.3.2)."""
    nt_hash = md4(password.encode("utf-16-le"))
    key = hmac.new(nt_hash, (user.upper() + domain).encode("utf-16-le"), hashlib.md5).digest()
    return hmac.new(key, server_challenge + blob, hashlib.md5).digest()


def _av_pairs(pairs):
    return b"".join(struct.pack("<HH", kind, len(value)) + value for kind, value in pairs) + b"\0\0\0\0"


def challenge_message(server_challenge, domain="KUVARO"):
    target = domain.encode("utf-16-le")
    info = _av_pairs([(2, target), (1, b"P\0R\0O\0X\0Y\0")])
    header = 56
    return (SIGNATURE + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), header) +
            struct.pack("<I", CHALLENGE_FLAGS) + server_challenge + bytes(8) +
            struct.pack("<HHI", len(info), len(info), header + len(target)) + bytes(8) + target + info)


def _field(message, at):
    length, _, offset = struct.unpack_from("<HHI", message, at)
    return message[offset:offset + length]


def parse_authenticate(message):
    """(user, domain, NT response) of a type 3 message."""
    if not message.startswith(SIGNATURE) or struct.unpack_from("<I", message, 8)[0] != 3:
        raise ValueError("no authenticate message")
    flags = struct.unpack_from("<I", message, 60)[0]
    text = "utf-16-le" if flags & 1 else "latin-1"
    return _field(message, 36).decode(text), _field(message, 28).decode(text), _field(message, 20)


class NtlmProxy:
    """On 127.0.0.1:port until close(). `legs` lists what each message was
    found to be, in order: ("negotiate",), ("authenticate", user, domain,
    verdict) or ("unasked",) for a request without a sign-in."""

    BODY = b"<html>sign in</html>"

    def __init__(self, port, user, domain, password):
        self.user, self.domain, self.password = user, domain, password
        self.legs = []
        self.passed = []  # the URLs passed on to the origin
        self._lock = threading.Lock()
        self._listener = socket.socket()
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", port))
        self._listener.listen(16)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _note(self, *leg):
        with self._lock:
            self.legs.append(leg)

    def _serve(self):
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._connection, args=(connection,), daemon=True).start()

    @staticmethod
    def _head(connection):
        data = b""
        while b"\r\n\r\n" not in data:
            piece = connection.recv(4096)
            if not piece:
                return None
            data += piece
        return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")

    def _refuse(self, connection, token=None):
        fields = [f"Proxy-Authenticate: NTLM {base64.b64encode(token).decode()}" if token else
                  "Proxy-Authenticate: NTLM"]
        fields.append("Proxy-Connection: keep-alive" if token else "Proxy-Connection: close")
        head = "HTTP/1.1 407 Proxy Authentication Required\r\n" + "\r\n".join(fields) + \
            f"\r\nContent-Length: {len(self.BODY)}\r\n\r\n"
        connection.sendall(head.encode() + self.BODY)

    def _connection(self, connection):
        server_challenge = None
        with connection:
            connection.settimeout(30)
            try:
                while True:
                    head = self._head(connection)
                    if head is None:
                        return
                    lines = head.split("\r\n")
                    fields = {name.strip().lower(): value.strip() for name, _, value in
                              (line.partition(":") for line in lines[1:])}
                    sign_in = fields.get("proxy-authorization", "")
                    if not sign_in.startswith("NTLM "):
                        self._note("unasked")
                        self._refuse(connection)
                        return
                    message = base64.b64decode(sign_in[5:])
                    kind = struct.unpack_from("<I", message, 8)[0] if message.startswith(SIGNATURE) else 0
                    if kind == 1:
                        self._note("negotiate")
                        server_challenge = os.urandom(8)
                        self._refuse(connection, challenge_message(server_challenge))
                        continue
                    if kind != 3 or server_challenge is None:
                        # A type 3 on another connection than its challenge's.
                        self._note("out of turn", kind)
                        self._refuse(connection)
                        return
                    user, domain, response = parse_authenticate(message)
                    if len(response) <= 24:
                        verdict = "not NTLMv2"
                    elif user != self.user or domain.upper() != self.domain.upper():
                        verdict = "another user"
                    elif ntlmv2_proof(self.password, user, domain, server_challenge, response[16:]) != response[:16]:
                        verdict = "wrong response"
                    else:
                        verdict = "signed in"
                    self._note("authenticate", user, domain, verdict)
                    if verdict != "signed in":
                        self._refuse(connection)
                        return
                    self._pass_on(connection, lines[0])
                    return
            except (OSError, ValueError, struct.error) as error:
                self._note("broken", str(error))

    def _pass_on(self, connection, request_line):
        method, url, _ = request_line.split(" ", 2)
        with self._lock:
            self.passed.append(url)
        rest = url.split("://", 1)[1]
        where, _, path = rest.partition("/")
        host, _, port = where.partition(":")
        with socket.create_connection((host, int(port or 80)), timeout=30) as origin:
            origin.sendall(f"{method} /{path} HTTP/1.0\r\nHost: {where}\r\n\r\n".encode())
            while True:
                piece = origin.recv(65536)
                if not piece:
                    return
                connection.sendall(piece)

    def close(self):
        self._listener.close()
        self._thread.join(5)

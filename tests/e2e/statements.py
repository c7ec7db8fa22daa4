"""Signed statements made the way an operator's tool would, but written
here on their own from the format (text fields, ECDSA P-256 with SHA-256 by
`openssl dgst`, signature as r||s in hex), so the launcher is checked against
a second maker of the same bytes."""

import hashlib
import pathlib
import subprocess
import tempfile

KEYS = pathlib.Path(__file__).resolve().parent / "keys"
RELEASE_KEY = KEYS / "release-test.pem"    # the key the signing test launcher carries
STRANGER_KEY = KEYS / "stranger-test.pem"  # a key no launcher carries


def public_key_hex(key_file):
    der = subprocess.run(["openssl", "pkey", "-in", str(key_file), "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    return der[-64:].hex()  # X||Y: the end of the uncompressed point


def _der_integers(der):
    """r and s out of the DER SEQUENCE { INTEGER r, INTEGER s }."""
    assert der[0] == 0x30
    at = 2 if der[1] < 0x80 else 2 + (der[1] & 0x7F)
    values = []
    for _ in range(2):
        assert der[at] == 0x02
        length = der[at + 1]
        values.append(int.from_bytes(der[at + 2:at + 2 + length], "big"))
        at += 2 + length
    return values


def sign(key_file, message):
    with tempfile.NamedTemporaryFile() as f:
        f.write(message)
        f.flush()
        der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", str(key_file), f.name],
                             check=True, capture_output=True).stdout
    r, s = _der_integers(der)
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def statement(key_file, name, content, release, claimed_key_file=None):
    """The statement of `content` published as `name`; claimed_key_file puts
    another key's public half in the key line (a forgery)."""
    key_hex = public_key_hex(claimed_key_file or key_file)
    body = (b"kuvaro-statement 1\n"
            + b"key " + key_hex.encode() + b"\n"
            + b"name " + name.encode() + b"\n"
            + b"size " + str(len(content)).encode() + b"\n"
            + b"sha256 " + hashlib.sha256(content).hexdigest().encode() + b"\n"
            + b"release " + str(release).encode() + b"\n")
    return body + b"signature " + sign(key_file, body).hex().encode() + b"\n"

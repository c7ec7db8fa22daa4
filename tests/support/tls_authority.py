"""A certificate authority of the tests' own, made with the openssl command,
and the server certificates it signs: trusted where a test says so (a Wine
prefix's root store, the check's --ca), never on the machine."""

import pathlib
import subprocess
import tempfile


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class TestAuthority:
    """A certificate authority and the server certificates of the tests, in
    a folder of their own. A second authority stands for one the system
    does not know."""

    CA_CONFIG = """[ca]
default_ca = test
[test]
database = index.txt
new_certs_dir = .
serial = serial
unique_subject = no
default_md = sha256
policy = anything
[anything]
commonName = supplied
"""

    def __init__(self, host):
        self.host = host
        self._tmp = tempfile.TemporaryDirectory(prefix="kuvaro-tls-")
        self.path = pathlib.Path(self._tmp.name)
        (self.path / "ca.cnf").write_text(self.CA_CONFIG)
        (self.path / "index.txt").write_text("")
        (self.path / "serial").write_text("01\n")
        self._authority("ca", "Kuvaro Test Authority")
        self._authority("stranger", "Kuvaro Stranger Authority")
        openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der", cwd=self.path)
        self.ca_der = self.path / "ca.der"
        self.ca_pem = self.path / "ca.pem"

    def _authority(self, name, common_name):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.pem",
                "-days", "3", "-subj", f"/CN={common_name}", "-addext", "basicConstraints=critical,CA:true",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=self.path)

    def server(self, name, dns=None, issuer="ca", expired=False):
        """(certificate, key) paths of a server certificate for `dns` (the
        authority's host unless given), signed by `issuer` ("ca", "stranger",
        or None for a self-signed one)."""
        dns = dns or self.host
        cert, key = self.path / f"{name}.pem", self.path / f"{name}.key"
        extensions = f"subjectAltName=DNS:{dns}\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:false\n"
        (self.path / f"{name}.ext").write_text(extensions)
        if issuer is None:
            openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.name, "-out", cert.name,
                    "-days", "3", "-subj", f"/CN={dns}", "-addext", f"subjectAltName=DNS:{dns}",
                    "-addext", "extendedKeyUsage=serverAuth", cwd=self.path)
            return cert, key
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key.name, "-out", f"{name}.csr",
                "-subj", f"/CN={dns}", cwd=self.path)
        dates = ["-startdate", "20200101000000Z", "-enddate", "20200201000000Z"] if expired else ["-days", "3"]
        openssl("ca", "-batch", "-notext", "-config", "ca.cnf", "-cert", f"{issuer}.pem", "-keyfile", f"{issuer}.key",
                "-in", f"{name}.csr", "-out", cert.name, "-extfile", f"{name}.ext", *dates, cwd=self.path)
        return cert, key

    def close(self):
        self._tmp.cleanup()

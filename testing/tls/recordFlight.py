#!/usr/bin/env python3
"""Records the first flight of openssl s_server as seeds of the fuzz target
fuzz/sslStreamBio_fuzz.cpp.

    recordFlight.py CERT_DIR OUT_DIR

CERT_DIR holds the certificates of testing/tls/makeCerts. For TLS 1.2 and
TLS 1.3, a client hello made by python3's ssl module goes to s_server, and
what comes back until the server falls silent is written to OUT_DIR in the
fuzz target's form: whole, and cut into small pieces.
"""
import os
import socket
import ssl
import subprocess
import sys
import time


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def flight(cert_dir, version):
    port = free_port()
    server = subprocess.Popen(
        ["openssl", "s_server", "-accept", "127.0.0.1:%d" % port, "-naccept", "1",
         "-cert", os.path.join(cert_dir, "cn.crt"), "-key", os.path.join(cert_dir, "leaf.key"),
         "-cert_chain", os.path.join(cert_dir, "inter.crt"), "-" + version],
        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            try:
                connection = socket.create_connection(("127.0.0.1", port))
                break
            except OSError:
                time.sleep(0.02)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        client = context.wrap_bio(incoming, outgoing)
        try:
            client.do_handshake()
        except ssl.SSLWantReadError:
            pass
        connection.sendall(outgoing.read())
        connection.settimeout(1.0)
        received = b""
        try:
            while True:
                data = connection.recv(65536)
                if not data:
                    break
                received += data
        except socket.timeout:
            pass
        connection.close()
        return received
    finally:
        server.kill()
        server.wait()


def main():
    cert_dir, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    for version in ("tls1_2", "tls1_3"):
        data = flight(cert_dir, version)
        # Flags, the number of control bytes, the control bytes, the data.
        control = bytes([12, 5, 200, 3, 255, 90, 40, 2, 255, 255])
        with open(os.path.join(out_dir, version + "-whole"), "wb") as out:
            out.write(bytes([2, 0]) + data)
        with open(os.path.join(out_dir, version + "-cut"), "wb") as out:
            out.write(bytes([3, len(control)]) + control + data)


if __name__ == "__main__":
    main()

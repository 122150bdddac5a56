"""TLS on a socket through memory BIOs, reading whole TLS records only.

authd's TLS session ends when the client hands the socket over: the client
sends its close_notify and starts the service's own protocol (a new TLS
handshake, for Kopi) on the same socket right after it. Reading the socket
one record at a time guarantees that nothing of what follows the
close_notify is swallowed, and no close alert of ours ever reaches the
client's next handshake.
"""

import ssl
import struct


class ConnectionEnded(Exception):
    pass


def recv_exact(sock, count):
    """Exactly count bytes, or ConnectionEnded."""
    chunks = []
    while count > 0:
        data = sock.recv(count)
        if not data:
            raise ConnectionEnded()
        chunks.append(data)
        count -= len(data)
    return b"".join(chunks)


class RecordTls:
    def __init__(self, sock, context):
        self.sock = sock
        self._in = ssl.MemoryBIO()
        self._out = ssl.MemoryBIO()
        self._tls = context.wrap_bio(self._in, self._out, server_side=True)

    def _flush(self):
        data = self._out.read()
        if data:
            self.sock.sendall(data)

    def _feed_record(self):
        header = recv_exact(self.sock, 5)
        length = struct.unpack(">H", header[3:5])[0]
        self._in.write(header + recv_exact(self.sock, length))

    def handshake(self):
        while True:
            try:
                self._tls.do_handshake()
                self._flush()
                return
            except ssl.SSLWantReadError:
                self._flush()
                self._feed_record()

    def recv(self, size):
        """Up to size bytes; b"" once the client's close_notify came."""
        while True:
            try:
                return self._tls.read(size)
            except ssl.SSLWantReadError:
                self._flush()
                self._feed_record()
            except ssl.SSLZeroReturnError:
                return b""

    def sendall(self, data):
        self._tls.write(data)
        self._flush()

    def await_close_notify(self):
        """Reads (and drops) plaintext up to the client's close_notify; the
        session is then dropped without an alert of ours."""
        while self.recv(4096):
            pass

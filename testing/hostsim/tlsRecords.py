"""TLS on a socket through memory BIOs, reading whole TLS records only.

authd's TLS session ends when the client hands the socket over: the client
drops it (quietly, or after its close_notify) and starts the service's own
protocol (a new TLS handshake, for Kopi) on the same socket right after.
Reading the socket one record at a time guarantees that nothing of what
follows is swallowed, and no close alert of ours ever reaches the client's
next handshake.
"""

import socket
import ssl
import struct
import time

ALERT, APPLICATION_DATA = 0x15, 0x17


class ConnectionEnded(Exception):
    pass


class DrippingSender:
    """Sends one byte every interval_ms, recording each byte as the event,
    so a test can count how much of it the client waited for."""

    def __init__(self, send, interval_ms, record, event):
        self.send = send
        self.interval = interval_ms / 1000.0
        self.record = record
        self.event = event

    def sendall(self, data):
        for index in range(len(data)):
            self.send(data[index:index + 1])
            self.record(self.event)
            time.sleep(self.interval)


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
    """handshake_send, when given, sends what the handshake writes (a
    dripping sender, say); everything after the handshake goes out at once."""

    def __init__(self, sock, context, handshake_send=None):
        self.sock = sock
        self._in = ssl.MemoryBIO()
        self._out = ssl.MemoryBIO()
        self._tls = context.wrap_bio(self._in, self._out, server_side=True)
        self._send = handshake_send or sock.sendall

    def _flush(self):
        data = self._out.read()
        if data:
            self._send(data)

    def _feed_record(self):
        header = recv_exact(self.sock, 5)
        length = struct.unpack(">H", header[3:5])[0]
        self._in.write(header + recv_exact(self.sock, length))

    def handshake(self):
        while True:
            try:
                self._tls.do_handshake()
                self._flush()
                self._send = self.sock.sendall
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

    def close(self):
        self.sock.close()

    def drop(self):
        """Ends the session without an alert of ours. A client that closes
        quietly sends nothing more of it; one that sends its close_notify
        (an alert record, or application data under TLS 1.3) has it read
        here, before the service's first byte."""
        while True:
            first = self.sock.recv(1, socket.MSG_PEEK)
            if not first:
                raise ConnectionEnded()
            if first[0] not in (ALERT, APPLICATION_DATA):
                return
            self._feed_record()
            try:
                while self._tls.read(4096):
                    pass
            except ssl.SSLWantReadError:
                continue
            except ssl.SSLZeroReturnError:
                return

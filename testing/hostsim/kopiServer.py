"""The Kopi server side of a simulated host.

Control messages are 264 bytes, little-endian; file data travels in blocks of
a type-7 message, an 8-byte header {0xABCDEFAB, length} and the data, and a
block of length 0 ends a file. Remote paths name files below the host's root
folder only: ".." and links are refused. Plain (type 0) files are stored as
they come; text (type 1) files are stored as the lines the client sends and
sent back one line per block; disk types (2 to 6) are stored as opaque
blocks with what their put message announced, and replayed as they came.

Fault steps (see README.md): kopi.put, kopi.done, kopi.get, kopi.data.
Hostile ones end the connection right after a put's message, reset it in
the middle of a put, read a put slowly or not at all, drip a put's answer or
a get's one byte at a time, or send more than a get announced.

A TLS session that the client ends while the server reads (without the end
message) also tells how it ended: with the client's close_notify, or by the
connection's end without one.
"""

import itertools
import json
import os
import select
import socket
import ssl
import stat
import struct
import time

from tlsRecords import ConnectionEnded, DrippingSender, recv_exact

MESSAGE_SIZE = 264
PUT_FILE, GET_FILE, SESSION_END, FILE_DATA, PING = 1, 2, 4, 7, 8
ERROR, PUTFILE_DONE, CLIENT_CREDENTIALS = 20, 27, 43
DATA_MAGIC = 0xABCDEFAB
BLOCK_SIZE = 0x40000
MAX_TEXT = 4096
DISK_STORE_MAGIC = b"HOSTSIM-KOPI-DISK\n"

FILE_MISSING, NO_PERMISSION, WOULD_OVERWRITE, INVALID_ARGUMENT = 16, 11, 15, 19


def message(kind, fields=()):
    """A zero-filled message of the type; fields are (offset, format, value)."""
    data = bytearray(MESSAGE_SIZE)
    struct.pack_into("<I", data, 0, kind)
    for offset, form, value in fields:
        struct.pack_into("<" + form, data, offset, value)
    return bytes(data)


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def u64(data, offset):
    return struct.unpack_from("<Q", data, offset)[0]


class KopiFailure(Exception):
    """A request the host refuses with a KOPI_ERROR."""

    def __init__(self, code, text):
        super().__init__(text)
        self.code = code
        self.text = text


class DroppingSender:
    """Sends through the connection until a byte budget is spent, then ends
    the connection (a drop in the middle of a message)."""

    def __init__(self, conn, budget):
        self.conn = conn
        self.budget = budget

    def sendall(self, data):
        if self.budget is None:
            self.conn.sendall(data)
            return
        if len(data) >= self.budget:
            self.conn.sendall(data[:self.budget])
            raise ConnectionEnded()
        self.budget -= len(data)
        self.conn.sendall(data)


CLIENT_GONE = select.POLLRDHUP | select.POLLHUP | select.POLLERR


def client_gone(conn, timeout_ms=None):
    """Whether the client's end of the connection is seen (within the
    time, None: waiting for it), whatever it sent before that is unread."""
    poller = select.poll()
    poller.register(conn.fileno(), CLIENT_GONE)
    return bool(poller.poll(timeout_ms))


class SlowReader:
    """Reads through the connection at most size bytes every interval_ms,
    recording each read as the event (a host that reads a put slowly); it
    stops once the client has gone, so the events count what the client
    waited for."""

    def __init__(self, conn, interval_ms, size, record, event):
        self.conn = conn
        self.interval = interval_ms / 1000.0
        self.size = max(1, size)
        self.record = record
        self.event = event

    def recv(self, count):
        time.sleep(self.interval)
        if client_gone(self.conn, 0):
            raise ConnectionEnded()
        data = self.conn.recv(min(count, self.size))
        self.record(self.event)
        return data


# The receive buffer of a host that reads a put slowly or not at all, set
# before its Kopi handshake: what the host's side takes of the client's
# bytes then stays far below a put of a few MiB, whatever the machine's TCP
# tuning lets a buffer grow to (the client's own send buffer is the
# client's).
SLOW_RECEIVE_BUFFER = 65536


def stops_reading(fault):
    """Whether the put's fault reads nothing after the put's message:
    "stopAfterMessage", or {"stopAfterMessage": true, "holdMs": n}."""
    return fault == "stopAfterMessage" or \
        (isinstance(fault, dict) and fault.get("stopAfterMessage") is True)


def reads_slowly(fault):
    """Whether the put's fault reads the put slowly: {"readMs": n, ...}."""
    return isinstance(fault, dict) and "readMs" in fault


def resets(fault):
    """Whether the put's fault resets the connection: {"resetAfter": n}."""
    return isinstance(fault, dict) and "resetAfter" in fault


def prepare_connection(host, sock):
    """What the Kopi server sets on the connection authd hands over, before
    any of the session's bytes."""
    fault = host.fault("kopi.put")
    if stops_reading(fault) or reads_slowly(fault) or resets(fault):
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SLOW_RECEIVE_BUFFER)


def reset_connection(conn):
    """Ends the connection with a reset (no FIN): the client's next writes
    and reads fail with their error at once."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


class TlsEnd:
    """The Kopi server's TLS connection (wrapped without suppressing ragged
    EOFs), noting how the client ended its TLS session as it is read: a read
    of nothing is its close_notify; an EOF that TLS reports as breaking the
    protocol, or a reset, is the connection's end without one."""

    def __init__(self, conn):
        self._conn = conn
        self.event = None

    def recv(self, count):
        try:
            data = self._conn.recv(count)
        except (ssl.SSLEOFError, ConnectionResetError):
            self.event = "kopi:noCloseNotify"
            raise
        if not data:
            self.event = "kopi:closeNotify"
        return data

    def __getattr__(self, name):
        return getattr(self._conn, name)


def hold_unread(conn, hold_ms, record):
    """Reads nothing more and returns once the client's end of the
    connection is seen, or hold_ms (None: no limit) has passed, the event
    kopi:put:gaveUp. A client whose bytes still fill the connection cannot
    send its end: the host holds it until the client stops (or the hold
    gives up, so that a test whose client would wait on it for ever fails
    instead of hanging)."""
    if not client_gone(conn, hold_ms):
        record("kopi:put:gaveUp")


def resolve(root, remote):
    """The local path of a remote path below root, or KopiFailure."""
    if not remote or "\0" in remote:
        raise KopiFailure(INVALID_ARGUMENT, "Invalid path")
    parts = [p for p in remote.split("/") if p not in ("", ".")]
    if not parts or ".." in parts:
        raise KopiFailure(NO_PERMISSION, "Path leaves the root: %s" % remote)
    path = root
    for index, part in enumerate(parts):
        path = os.path.join(path, part)
        try:
            info = os.lstat(path)
        except FileNotFoundError:
            continue
        if stat.S_ISLNK(info.st_mode):
            raise KopiFailure(NO_PERMISSION, "Path holds a link: %s" % remote)
        if index < len(parts) - 1 and not stat.S_ISDIR(info.st_mode):
            raise KopiFailure(FILE_MISSING, "No such folder: %s" % remote)
    return path


class KopiSession:
    def __init__(self, host, conn, authd_token):
        self.host = host
        self.conn = conn
        self.authd_token = authd_token

    def record(self, event, **details):
        self.host.record(event, **details)

    def fault(self, step):
        return self.host.fault(step)

    def serve(self):
        self.record("kopi:session")
        try:
            while True:
                head = recv_exact(self.conn, MESSAGE_SIZE)
                kind = u32(head, 0)
                if kind == PUT_FILE:
                    self.put(head)
                elif kind == GET_FILE:
                    self.get(head)
                elif kind == PING:
                    self.record("kopi:ping")
                elif kind == SESSION_END:
                    self.record("kopi:end", lastError=u32(head, 4))
                    return
                elif kind == CLIENT_CREDENTIALS:
                    self.credentials(head)
                else:
                    self.record("kopi:unknown", type=kind)
        except (ConnectionEnded, OSError):
            self.record("kopi:closed")
            if isinstance(self.conn, TlsEnd) and self.conn.event:
                self.record(self.conn.event)

    def credentials(self, head):
        token = head[4:36].split(b"\0", 1)[0].decode("ascii", errors="replace")
        known = bool(token) and (token == self.authd_token or self.host.client_token_known(token))
        self.record("kopi:credentials:" + ("ok" if known else "bad"))

    def send_error(self, sender, code, text, length=None):
        body = text.encode("utf-8")
        if length is None:
            length = len(body)
        body = (body * (length // max(len(body), 1) + 1))[:length] if body else b"x" * length
        sender.sendall(message(ERROR, [(8, "I", code), (12, "I", length)]) + body)

    def read_text(self, length, source=None):
        if length > MAX_TEXT:
            raise ConnectionEnded()
        return recv_exact(source or self.conn, length) if length else b""

    def receive_blocks(self, source=None):
        """The blocks of one file, up to the empty one."""
        source = source or self.conn
        while True:
            head = recv_exact(source, MESSAGE_SIZE)
            if u32(head, 0) != FILE_DATA:
                self.record("kopi:put:unexpected", type=u32(head, 0))
                raise ConnectionEnded()
            magic, length = struct.unpack("<II", recv_exact(source, 8))
            if magic != DATA_MAGIC or length > 16 * BLOCK_SIZE:
                self.record("kopi:put:badBlock")
                raise ConnectionEnded()
            if length == 0:
                return
            yield recv_exact(source, length)

    # Put: the client sends a file.
    def put(self, head):
        fault = self.fault("kopi.put")
        if fault == "closeAfterMessage":
            # What the client sends after the message meets a closed socket.
            self.record("fault:kopi.put")
            raise ConnectionEnded()
        if resets(fault):
            # In the middle of the put the client's writes meet a reset,
            # long before any deadline of theirs.
            self.record("fault:kopi.put")
            left = int(fault["resetAfter"])
            while left > 0:
                data = self.conn.recv(min(left, 65536))
                if not data:
                    raise ConnectionEnded()
                left -= len(data)
            reset_connection(self.conn)
            raise ConnectionEnded()
        if stops_reading(fault):
            # The client's path and blocks fill the connection, and then its
            # writes wait.
            self.record("fault:kopi.put")
            hold_unread(self.conn, fault.get("holdMs") if isinstance(fault, dict) else None,
                        self.record)
            raise ConnectionEnded()
        source = self.conn
        if reads_slowly(fault):
            source = SlowReader(self.conn, fault["readMs"], fault.get("readBytes", 1),
                                self.record, "read:kopi.put")
        file_type, flags, path_length = u32(head, 4), u32(head, 8), u32(head, 12)
        size, used = u64(head, 16), u64(head, 24)
        policy_length = struct.unpack_from("<I", head, 41)[0]
        def read_name(length):
            return self.read_text(length, source).split(b"\0", 1)[0].decode("utf-8", "replace")

        # The texts follow in this order: destination, parent path or raw
        # device, storage policy.
        remote = read_name(path_length)
        parent = read_name(u32(head, 32))
        device = read_name(u32(head, 36))
        policy = read_name(policy_length)
        grain = None
        if flags & 0x4000:
            grain = recv_exact(source, 32).split(b"\0", 1)[0].decode("ascii", "replace")
        self.record("kopi:put", path=remote, type=file_type, flags=flags, size=size,
                    policyLength=policy_length)

        failure = None
        target = None
        try:
            target = resolve(self.host.config.root, remote)
            if os.path.exists(target) and not flags & 0x10:
                raise KopiFailure(WOULD_OVERWRITE, "File exists: %s" % remote)
            if not os.path.isdir(os.path.dirname(target)):
                raise KopiFailure(FILE_MISSING, "No such folder: %s" % remote)
        except KopiFailure as refused:
            failure = refused
        partial = target + ".hostsim-part" if target and not failure else None
        try:
            with open(partial, "wb") if partial else open(os.devnull, "wb") as out:
                if file_type >= 2 and partial:
                    meta = {"type": file_type, "flags": flags, "size": size, "used": used,
                            "parent": parent, "device": device, "policy": policy,
                            "grain": grain, "rawDevice": head[40]}
                    out.write(DISK_STORE_MAGIC + json.dumps(meta).encode() + b"\n")
                for block in self.receive_blocks(source):
                    if file_type >= 2:
                        out.write(struct.pack("<I", len(block)))
                    out.write(block)
                    if fault == "close":
                        raise ConnectionEnded()
        except BaseException:
            if partial and os.path.exists(partial):
                os.unlink(partial)
            raise
        if isinstance(fault, dict) and "error" in fault:
            failure = KopiFailure(fault["error"], fault.get("text", "Put refused"))
        if failure:
            if partial:
                os.unlink(partial)
            self.record("kopi:put:refused", code=failure.code)
            self.send_error(self.conn, failure.code, failure.text)
            return
        os.replace(partial, target)
        self.record("kopi:put:stored", path=remote)
        done = self.fault("kopi.done")
        if done == "silence":
            return
        if done == "close":
            raise ConnectionEnded()
        if isinstance(done, dict) and "dripMs" in done:
            DrippingSender(self.conn.sendall, done["dripMs"], self.record,
                           "drip:kopi.done").sendall(message(PUTFILE_DONE))
            return
        self.conn.sendall(message(PUTFILE_DONE))

    # Get: the client asks for a file.
    def get(self, head):
        file_type, path_length, flags = u32(head, 4), u32(head, 8), u32(head, 12)
        remote = self.read_text(path_length).split(b"\0", 1)[0].decode("utf-8", "replace")
        self.record("kopi:get", path=remote, type=file_type, flags=flags)
        fault = self.fault("kopi.get")
        if fault == "silence":
            return
        if fault == "close":
            raise ConnectionEnded()
        sender = DroppingSender(self.conn, None)
        extra = 0
        if isinstance(fault, dict):
            if "dripMs" in fault:
                sender = DroppingSender(DrippingSender(self.conn.sendall, fault["dripMs"],
                                                       self.record, "drip:kopi.get"), None)
            if "error" in fault:
                self.send_error(sender, fault["error"], fault.get("text", "Get refused"),
                                fault.get("textLength"))
                return
            sender.budget = fault.get("dropAfter")
            extra = int(fault.get("extra", 0))
        try:
            source = resolve(self.host.config.root, remote)
            if not os.path.isfile(source):
                raise KopiFailure(FILE_MISSING, "No file exists for path %s" % remote)
            with open(source, "rb") as handle:
                content = handle.read()
        except KopiFailure as refused:
            self.record("kopi:get:refused", code=refused.code)
            self.send_error(sender, refused.code, refused.text)
            return
        blocks, size, used = self.blocks_of(content, file_type)
        sender.sendall(message(PUT_FILE, [(4, "I", file_type), (8, "I", flags),
                                          (16, "Q", size), (24, "Q", used)]))
        if flags & 0x4000:
            sender.sendall(b"0".ljust(32, b"\0"))
        data_fault = self.fault("kopi.data") or {}
        magic = data_fault.get("magic", DATA_MAGIC) if isinstance(data_fault, dict) else DATA_MAGIC
        for block in itertools.chain(blocks, self.extra_blocks(extra), [b""]):
            length = data_fault.get("length", len(block)) if block else 0
            sender.sendall(message(FILE_DATA) + struct.pack("<II", magic, length) + block)
        self.record("kopi:get:sent", path=remote)

    @staticmethod
    def extra_blocks(count):
        """count bytes more than announced, made as they are sent."""
        while count > 0:
            size = min(count, BLOCK_SIZE)
            yield b"+" * size
            count -= size

    @staticmethod
    def blocks_of(content, file_type):
        if content.startswith(DISK_STORE_MAGIC):
            rest = content[len(DISK_STORE_MAGIC):]
            meta_line, _, rest = rest.partition(b"\n")
            meta = json.loads(meta_line)
            blocks = []
            while rest:
                length = struct.unpack_from("<I", rest, 0)[0]
                blocks.append(rest[4:4 + length])
                rest = rest[4 + length:]
            return blocks, meta["size"], meta["used"]
        if file_type == 1:
            lines = content.splitlines()
            return [line + b"\n" for line in lines], len(content), len(content)
        blocks = [content[i:i + BLOCK_SIZE] for i in range(0, len(content), BLOCK_SIZE)]
        return blocks, len(content), len(content)


def serve(host, conn, authd_token=None):
    if isinstance(conn, ssl.SSLSocket):
        conn = TlsEnd(conn)
    try:
        KopiSession(host, conn, authd_token).serve()
    finally:
        conn.close()

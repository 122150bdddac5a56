#!/usr/bin/env python3
"""Self-test of the simulated host, with clients written here from the wire
rules (python3 standard library only): authd's lines, its TLS and hand-over,
the Kopi messages, the proxy, the local authd on stdio, the fault plans and
the control socket."""

import hashlib
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import diskBlocks  # noqa: E402
import munge  # noqa: E402
from hostsim import control_client, read_env  # noqa: E402

PUT_FILE, GET_FILE, SESSION_END, FILE_DATA, PING = 1, 2, 4, 7, 8
ERROR, PUTFILE_DONE, CLIENT_CREDENTIALS = 20, 27, 43


def recv_exact(sock, count):
    data = b""
    while len(data) < count:
        more = sock.recv(count - len(data))
        if not more:
            raise EOFError("connection ended after %d of %d bytes" % (len(data), count))
        data += more
    return data


class ClientTls:
    """A TLS client over memory BIOs, so it can end its session with a bare
    close_notify and start another one on the same socket, as the
    connection library does at the hand-over."""

    def __init__(self, sock, thumbprint):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        self.sock = sock
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing)
        self._run(self.tls.do_handshake)
        der = self.tls.getpeercert(binary_form=True)
        digest = hashlib.sha1(der).hexdigest().upper()
        self.thumbprint = ":".join(digest[i:i + 2] for i in range(0, 40, 2))
        if thumbprint is not None and self.thumbprint != thumbprint:
            raise AssertionError("peer %s, expected %s" % (self.thumbprint, thumbprint))

    def _run(self, step, *args):
        while True:
            try:
                result = step(*args)
                self.sock.sendall(self.outgoing.read())
                return result
            except ssl.SSLWantReadError:
                self.sock.sendall(self.outgoing.read())
                data = self.sock.recv(65536)
                if not data:
                    raise EOFError("peer closed during TLS")
                self.incoming.write(data)

    def send(self, data):
        self._run(self.tls.write, data)

    def recv(self, size):
        return self._run(self.tls.read, size)

    def close_notify(self):
        try:
            self.tls.unwrap()
        except ssl.SSLWantReadError:
            pass
        self.sock.sendall(self.outgoing.read())


class Authd:
    """authd's side of the dialogue as the client sees it."""

    def __init__(self, address, port, thumbprint=None, sock=None):
        self.sock = sock or socket.create_connection((address, port), timeout=10)
        self.tls = None
        self.thumbprint = thumbprint
        self.buffer = b""

    def _more(self):
        data = self.tls.recv(4096) if self.tls else self.sock.recv(4096)
        if not data:
            raise EOFError("authd closed")
        self.buffer += data

    def line(self):
        while b"\n" not in self.buffer:
            self._more()
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.decode().rstrip("\r")

    def send(self, text):
        data = (text + "\r\n").encode()
        if self.tls:
            self.tls.send(data)
        else:
            self.sock.sendall(data)

    def command(self, text):
        self.send(text)
        return self.line()

    def start_tls(self):
        self.tls = ClientTls(self.sock, self.thumbprint)

    def hand_over(self):
        if self.tls:
            self.tls.close_notify()
            self.tls = None
        return self.sock


class Kopi:
    def __init__(self, sock):
        self.sock = sock

    def message(self, kind, fields=()):
        data = bytearray(264)
        struct.pack_into("<I", data, 0, kind)
        for offset, form, value in fields:
            struct.pack_into("<" + form, data, offset, value)
        return bytes(data)

    def put(self, remote, content, flags=0x10, file_type=0):
        path = remote.encode() + b"\0"
        self.sock.sendall(self.message(PUT_FILE, [(4, "I", file_type), (8, "I", flags),
                                                  (12, "I", len(path)), (16, "Q", len(content)),
                                                  (24, "Q", len(content))]) + path)
        blocks = [content[i:i + 65536] for i in range(0, len(content), 65536)] + [b""]
        for block in blocks:
            self.sock.sendall(self.message(FILE_DATA) +
                              struct.pack("<II", 0xABCDEFAB, len(block)) + block)
        reply = recv_exact(self.sock, 264)
        return struct.unpack_from("<I", reply)[0], reply

    def put_blocks(self, remote, blocks, file_type, size, parent=b"", flags=0x10):
        """A disk's data blocks as they are, with the parent path of a delta."""
        path = remote.encode() + b"\0"
        parent = parent + b"\0" if parent else b""
        self.sock.sendall(self.message(PUT_FILE, [(4, "I", file_type), (8, "I", flags),
                                                  (12, "I", len(path)), (16, "Q", size),
                                                  (24, "Q", size), (32, "I", len(parent))])
                          + path + parent)
        for block in blocks + [b""]:
            self.sock.sendall(self.message(FILE_DATA) +
                              struct.pack("<II", 0xABCDEFAB, len(block)) + block)
        return struct.unpack_from("<I", recv_exact(self.sock, 264))[0]

    def get(self, remote, flags=0x10, file_type=0):
        path = remote.encode() + b"\0"
        self.sock.sendall(self.message(GET_FILE, [(4, "I", file_type), (8, "I", len(path)),
                                                  (12, "I", flags)]) + path)
        reply = recv_exact(self.sock, 264)
        kind = struct.unpack_from("<I", reply)[0]
        self.announced = struct.unpack_from("<Q", reply, 16)[0]
        if kind == ERROR:
            code, length = struct.unpack_from("<II", reply, 8)
            return ERROR, code, recv_exact(self.sock, length)
        content = b""
        while True:
            head = recv_exact(self.sock, 272)
            magic, length = struct.unpack_from("<II", head, 264)
            if magic != 0xABCDEFAB:
                return "magic", magic, content
            if length == 0:
                return kind, 0, content
            content += recv_exact(self.sock, length)

    def send(self, kind, fields=()):
        self.sock.sendall(self.message(kind, fields))


class HostsimCase(unittest.TestCase):
    SETUP = {}

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="hostsim-selftest.")
        setup = os.path.join(cls.folder, "setup.json")
        with open(setup, "w", encoding="utf-8") as handle:
            json.dump(cls.SETUP, handle)
        subprocess.run([os.path.join(HERE, "start"), cls.folder + "/sim", setup], check=True,
                       env=dict(os.environ, HOSTSIM_OWNER_PID=str(os.getpid())))
        cls.sim = cls.folder + "/sim"
        with open(os.path.join(cls.sim, "hosts.json"), encoding="utf-8") as handle:
            cls.hosts = {t["name"]: t for t in json.load(handle)}
        cls.env = read_env(cls.sim)
        cls.ask = staticmethod(control_client(cls.env["HOSTSIM_CONTROL"]))

    @classmethod
    def tearDownClass(cls):
        subprocess.run([os.path.join(HERE, "stop"), cls.sim], check=True)
        subprocess.run(["rm", "-rf", cls.folder], check=True)

    def count(self, host, event, at_least=None):
        if at_least is None:
            return self.ask({"op": "count", "host": host, "event": event})["count"]
        return self.ask({"op": "waitCount", "host": host, "event": event,
                         "atLeast": at_least})["count"]

    def authd(self, name, **kwargs):
        host = self.hosts[name]
        return Authd(host["address"], host["authdPort"], **kwargs)

    def session_kopi(self, name, session, service="kopissl"):
        host = self.hosts[name]
        authd = self.authd(name, thumbprint=host["thumbprint"])
        banner = authd.line()
        self.assertTrue(banner.startswith("220 Tamsic Authentication Daemon Version 1.10"))
        self.assertIn("SSL", banner)
        authd.start_tls()
        authd.send("SESSION " + session)
        reply = authd.command("PROXY " + service)
        self.assertTrue(reply.startswith("200"), reply)
        sock = authd.hand_over()
        if service.endswith("ssl"):
            return Kopi(ClientTlsSocket(sock, host["kopiThumbprint"]))
        return Kopi(sock)


class ClientTlsSocket:
    """The Kopi client's own TLS session on the handed-over socket."""

    def __init__(self, sock, thumbprint):
        self.tls = ClientTls(sock, thumbprint)
        self.buffer = b""

    def sendall(self, data):
        self.tls.send(data)

    def recv(self, size):
        if not self.buffer:
            self.buffer = self.tls.recv(65536)
        data, self.buffer = self.buffer[:size], self.buffer[size:]
        return data


class TestAuthdAndKopi(HostsimCase):
    SETUP = {"hosts": [
        {"name": "main", "sessions": ["one", "two", "three"], "user": "admin",
         "password": "pa ss", "kopiCertificate": "own", "files": {"tmp/text.txt": "a\r\nb\n"}},
        {"name": "plain", "ssl": False, "sessions": ["p1"]},
        {"name": "tickets", "faults": {"ticket": {"count": 2}}},
        {"name": "local", "sessions": ["l1"]},
        {"name": "ends", "sessions": ["e1", "e2", "e3"]},
    ]}

    def test_session_put_get_and_end(self):
        kopi = self.session_kopi("main", "one")
        content = os.urandom(300000)
        kind, _ = kopi.put("/tmp/up.bin", content)
        self.assertEqual(kind, PUTFILE_DONE)
        root = self.hosts["main"]["root"]
        with open(os.path.join(root, "tmp/up.bin"), "rb") as handle:
            self.assertEqual(handle.read(), content)
        self.assertEqual(kopi.get("/tmp/up.bin"), (PUT_FILE, 0, content))
        # Text files come back one line per block, each ending in LF.
        self.assertEqual(kopi.get("/tmp/text.txt", file_type=1), (PUT_FILE, 0, b"a\nb\n"))
        kind, code, text = kopi.get("/tmp/missing")
        self.assertEqual((kind, code), (ERROR, 16))
        self.assertIn(b"/tmp/missing", text)
        for refused in ("/tmp/../../escape", "/../x"):
            self.assertEqual(kopi.get(refused)[:2], (ERROR, 11))
        os.symlink("/etc", os.path.join(root, "tmp/link"))
        self.assertEqual(kopi.get("/tmp/link/passwd")[:2], (ERROR, 11))
        self.assertEqual(kopi.put("/tmp/up.bin", b"x", flags=0)[0], ERROR)
        kopi.send(PING)
        kopi.send(SESSION_END, [(4, "I", 0)])
        self.assertEqual(self.count("main", "kopi:ping", 1), 1)
        self.assertEqual(self.count("main", "kopi:end", 1), 1)
        self.assertFalse(os.path.exists(os.path.join(root, "escape")))

    def test_how_a_client_ends_its_tls_session(self):
        # Without the end message: the client's close_notify, then the
        # connection's end without one.
        kopi = self.session_kopi("ends", "e1")
        kopi.sock.tls.close_notify()
        self.assertEqual(self.count("ends", "kopi:closeNotify", 1), 1)
        kopi.sock.tls.sock.close()
        kopi = self.session_kopi("ends", "e2")
        kopi.sock.tls.sock.close()
        self.assertEqual(self.count("ends", "kopi:noCloseNotify", 1), 1)
        # The end message ends the session: what follows is not read.
        kopi = self.session_kopi("ends", "e3")
        kopi.send(SESSION_END, [(4, "I", 0)])
        kopi.sock.tls.sock.close()
        self.assertEqual(self.count("ends", "kopi:end", 1), 1)
        self.assertEqual(self.count("ends", "kopi:closed"), 2)
        self.assertEqual(self.count("ends", "kopi:closeNotify"), 1)
        self.assertEqual(self.count("ends", "kopi:noCloseNotify"), 1)

    def test_disk_blocks_are_stored_and_decoded(self):
        kopi = self.session_kopi("main", "three")
        layout = {"blocks": [{"metadata": [["uuid", "u 1"]]}, {"chunks": [[2, 1, 9]]}]}
        self.assertEqual(kopi.put_blocks("/tmp/delta.vmdk", diskBlocks.encode_blocks(layout), 3,
                                         4 * 512, parent=b"/tmp/base.vmdk"), PUTFILE_DONE)
        stored = os.path.join(self.hosts["main"]["root"], "tmp/delta.vmdk")
        result, image = diskBlocks.decode(*diskBlocks.read_stored(stored))
        self.assertEqual(diskBlocks.summary(result),
                         "put 3 2048 /tmp/base.vmdk\nmetadata uuid=u 1\nchunks 2+1\nsectors 0")
        self.assertEqual(bytes(image), bytes(1024) + bytes([9]) * 512 + bytes(512))
        # A get replays the blocks as they came.
        kind, _, content = kopi.get("/tmp/delta.vmdk", file_type=3)
        self.assertEqual((kind, content), (PUT_FILE, b"".join(diskBlocks.encode_blocks(layout))))
        # The decoder holds blocks to the rules.
        for blocks in ([{"runs": [[65, None]]}],
                       [{"metadata": []}, {"raw": "21436587000000007856341202800000"}],
                       [{"metadata": []}, {"metadata": []}]):
            with open(stored, "wb") as handle:
                handle.write(diskBlocks.encode({"size": 65 * 512, "blocks": blocks}))
            with self.assertRaises(diskBlocks.BlockError):
                diskBlocks.decode(*diskBlocks.read_stored(stored))

    def test_sessions_are_accepted_once(self):
        self.session_kopi("main", "two")
        with self.assertRaises(AssertionError):
            self.session_kopi("main", "two")
        self.assertGreaterEqual(self.count("main", "authd:session:refused"), 1)

    def test_login_secure_exchange_and_client_credentials(self):
        host = self.hosts["main"]
        authd = self.authd("main", thumbprint=host["thumbprint"])
        authd.line()
        authd.start_tls()
        self.assertTrue(authd.command("USER admin").startswith("331"))
        key = host["xpasKey"]
        self.assertTrue(authd.command("XPAS " + munge.scramble("pa ss", key)).startswith("230"))
        self.assertIn("KOPISSL supported", authd.command("BANNER "))
        reply = authd.command("THUMBPRINT token123")
        self.assertEqual(reply, "200 " + host["kopiThumbprint"])
        self.assertTrue(authd.command("CONNECT_QORA qora-kopissl").startswith("200 Connect "))
        kopi = Kopi(ClientTlsSocket(authd.hand_over(), host["kopiThumbprint"]))
        kopi.send(CLIENT_CREDENTIALS)
        token = bytearray(kopi.message(CLIENT_CREDENTIALS))
        token[4:4 + 8] = b"token123"
        kopi.sock.sendall(bytes(token))
        self.assertEqual(self.count("main", "kopi:credentials:ok", 1), 1)
        self.assertEqual(self.count("main", "kopi:credentials:bad"), 1)

    def test_wrong_password_and_unscrambled_forms(self):
        authd = self.authd("main")
        authd.line()
        authd.start_tls()
        authd.command("USER admin")
        self.assertTrue(authd.command("XPAS " + munge.scramble("wrong", "Tz8!rW2p"))
                        .startswith("530"))
        authd.command("USER admin")
        self.assertTrue(authd.command("PASS pa ss").startswith("230"))

    def test_plain_authd_hands_over_without_tls(self):
        authd = self.authd("plain")
        banner = authd.line()
        self.assertNotIn("SSL", banner)
        authd.send("SESSION p1")
        self.assertTrue(authd.command("PROXY kopi").startswith("200"))
        kopi = Kopi(authd.hand_over())
        self.assertEqual(kopi.put("/tmp/p", b"plain")[0], PUTFILE_DONE)

    def test_tickets_then_connect(self):
        host = self.hosts["tickets"]
        for _ in range(2):
            authd = self.authd("tickets")
            authd.line()
            authd.start_tls()
            authd.command("USER root")
            authd.command("PASS secret")
            reply = authd.command("CONNECT /vm/a.cfg mks")
            self.assertTrue(reply.startswith("630 Ticket "), reply)
            ticket, address, port = reply[len("630 Ticket "):].split(",")
            self.assertEqual((address, int(port)), (host["address"], host["authdPort"]))
        authd = self.authd("tickets")
        authd.line()
        authd.start_tls()
        authd.command("USER " + ticket)
        self.assertTrue(authd.command("XPAS " + munge.scramble(ticket, "Tz8!rW2p"))
                        .startswith("230"))
        self.assertEqual(authd.command("CONNECT /vm/a.cfg mks"), "200 Connect mks")
        # The echo service answers on the handed-over socket.
        sock = authd.hand_over()
        sock.sendall(b"hello\r\n")
        self.assertEqual(recv_exact(sock, 7), b"hello\r\n")
        # A ticket logs in once.
        again = self.authd("tickets")
        again.line()
        again.start_tls()
        again.command("USER " + ticket)
        self.assertTrue(again.command("PASS " + ticket).startswith("530"))

    def test_proxy_tunnels_to_a_host(self):
        host = self.hosts["plain"]
        sock = socket.create_connection(("127.0.0.1", int(self.env["HOSTSIM_PROXY_PORT"])))
        sock.sendall(("CONNECT %s:%d HTTP/1.1\r\nHost: %s\r\n\r\n"
                      % (host["address"], host["authdPort"], host["address"])).encode())
        response = b""
        while not response.endswith(b"\r\n\r\n"):
            response += sock.recv(1)
        self.assertTrue(response.startswith(b"HTTP/1.1 200 "))
        authd = Authd(None, None, sock=sock)
        self.assertTrue(authd.line().startswith("220 "))
        self.assertEqual(self.count("@proxy", "proxy:tunnel", 1), 1)

    def test_local_authd_on_stdio(self):
        ours, theirs = socket.socketpair()
        process = subprocess.Popen([self.hosts["local"]["authdProgram"], "-p"], stdin=theirs,
                                   stdout=theirs, stderr=subprocess.DEVNULL)
        theirs.close()
        authd = Authd(None, None, sock=ours, thumbprint=self.hosts["local"]["thumbprint"])
        authd.line()
        authd.start_tls()
        authd.send("SESSION l1")
        self.assertTrue(authd.command("PROXY kopissl").startswith("200"))
        kopi = Kopi(ClientTlsSocket(authd.hand_over(), self.hosts["local"]["kopiThumbprint"]))
        self.assertEqual(kopi.put("/tmp/local", b"over stdio")[0], PUTFILE_DONE)
        kopi.send(SESSION_END)
        self.assertEqual(process.wait(timeout=30), 0)
        self.assertEqual(self.count("local", "authd:local"), 1)
        self.assertEqual(self.count("local", "kopi:put:stored"), 1)


class TestFaults(HostsimCase):
    SETUP = {"hosts": [
        {"name": "refuse", "faults": {"accept": "refuse"}},
        {"name": "bareLf", "faults": {"banner": {"raw": "220 Tamsic Authentication Daemon "
                                                        "Version 1.10, SSL\n"}}},
        {"name": "kopiErrors", "sessions": ["k1", "k2", "k3"],
         "files": {"tmp/big": "x" * 1000},
         "faults": {"kopi.get": {"error": 9, "textLength": 2000}}},
        {"name": "tunnel", "tunnelPort": 0, "sessions": ["t1"]},
        {"name": "wrongCert", "faults": {"tls": "wrongCertificate"}},
        {"name": "multi", "faults": {"USER": {"reply": ["250-first", "    more", "250 last"]}}},
    ], "proxy": {"faults": {"proxy": {"reply": ["HTTP/1.1 407 Proxy Authentication Required",
                                                 ""]}}}}

    def test_refused_connect(self):
        with self.assertRaises(ConnectionRefusedError):
            self.authd("refuse")

    def test_bare_line_feed_banner(self):
        authd = self.authd("bareLf")
        authd.line()
        self.assertNotIn(b"\r", authd.buffer)

    def test_kopi_error_with_long_text_and_fault_changes(self):
        kopi = self.session_kopi("kopiErrors", "k1")
        kind, code, text = kopi.get("/tmp/big")
        self.assertEqual((kind, code, len(text)), (ERROR, 9, 2000))
        self.ask({"op": "setFaults", "host": "kopiErrors",
                  "faults": {"kopi.data": {"magic": 0x12345678}}})
        self.assertEqual(kopi.get("/tmp/big")[:2], ("magic", 0x12345678))
        self.ask({"op": "setFaults", "host": "kopiErrors",
                  "faults": {"kopi.get": {"dropAfter": 100}}})
        with self.assertRaises(EOFError):
            self.session_kopi("kopiErrors", "k2").get("/tmp/big")

    def test_https_tunnel(self):
        host = self.hosts["tunnel"]
        sock = socket.create_connection((host["address"], host["tunnelPort"]))
        tls = ClientTls(sock, host["thumbprint"])
        tls.send(b"CONNECT %s:%d HTTP/1.1\r\n\r\n" % (host["address"].encode(), 902))
        tls.close_notify()
        authd = Authd(None, None, sock=sock, thumbprint=host["thumbprint"])
        self.assertTrue(authd.line().startswith("220 "))
        authd.start_tls()
        authd.send("SESSION t1")
        self.assertTrue(authd.command("PROXY kopi").startswith("200"))

    def test_wrong_certificate(self):
        host = self.hosts["wrongCert"]
        authd = self.authd("wrongCert", thumbprint=host["thumbprint"])
        authd.line()
        with self.assertRaises(AssertionError):
            authd.start_tls()

    def test_multi_line_reply(self):
        authd = self.authd("multi")
        authd.line()
        authd.start_tls()
        authd.send("USER x")
        self.assertEqual([authd.line() for _ in range(3)], ["250-first", "    more", "250 last"])

    def test_proxy_refusal(self):
        sock = socket.create_connection(("127.0.0.1", int(self.env["HOSTSIM_PROXY_PORT"])))
        sock.sendall(b"CONNECT 127.0.0.1:1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.assertTrue(recv_exact(sock, 12).startswith(b"HTTP/1.1 407"))


class TestHostileHosts(HostsimCase):
    """Hosts that end a connection early, drip their answers or never stop."""
    SETUP = {"hosts": [
        {"name": "closeTls", "faults": {"tls": "closeAfterHandshake"}},
        {"name": "dripBanner", "faults": {"banner": {"dripMs": 1}}},
        {"name": "repeat", "faults": {"banner": {"repeat": "220-more", "lines": 300}}},
        {"name": "dripTls", "sessions": ["d1"], "faults": {"tls": {"dripMs": 1}}},
        {"name": "kopi", "sessions": ["k1", "k2", "k3", "k4", "k5", "k6"],
         "files": {"tmp/small": "E3\n"}},
    ]}

    def test_close_right_after_the_handshake(self):
        authd = self.authd("closeTls", thumbprint=self.hosts["closeTls"]["thumbprint"])
        authd.line()
        authd.start_tls()
        with self.assertRaises(EOFError):
            authd.line()
        self.assertEqual(self.count("closeTls", "authd:tls"), 1)

    def test_dripped_banner(self):
        authd = self.authd("dripBanner")
        banner = authd.line()
        self.assertTrue(banner.startswith("220 Tamsic Authentication Daemon Version 1.10"))
        self.assertEqual(self.count("dripBanner", "drip:banner", len(banner) + 2), len(banner) + 2)

    def test_a_line_repeated(self):
        authd = self.authd("repeat")
        self.assertEqual([authd.line() for _ in range(300)], ["220-more"] * 300)
        authd.sock.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            authd.line()
        self.assertEqual(self.count("repeat", "authd:repeated", 1), 1)

    def test_dripped_handshake(self):
        host = self.hosts["dripTls"]
        authd = self.authd("dripTls", thumbprint=host["thumbprint"])
        authd.line()
        authd.start_tls()
        # The whole server flight came a byte at a time; the dialogue then
        # runs at full speed.
        self.assertGreater(self.count("dripTls", "drip:tls"), 200)
        authd.send("SESSION d1")
        self.assertTrue(authd.command("PROXY echo").startswith("200"))

    def test_hostile_kopi_answers(self):
        faults = lambda plan: self.ask({"op": "setFaults", "host": "kopi", "faults": plan})
        faults({"kopi.get": {"extra": 1000}})
        kopi = self.session_kopi("kopi", "k1")
        kind, _, content = kopi.get("/tmp/small")
        self.assertEqual((kind, kopi.announced, content), (PUT_FILE, 3, b"E3\n" + b"+" * 1000))

        faults({"kopi.get": {"dripMs": 1}})
        kopi = self.session_kopi("kopi", "k2")
        self.assertEqual(kopi.get("/tmp/small"), (PUT_FILE, 0, b"E3\n"))
        answer = 264 + 272 + 3 + 272
        self.assertEqual(self.count("kopi", "drip:kopi.get", answer), answer)

        faults({"kopi.put": "closeAfterMessage"})
        kopi = self.session_kopi("kopi", "k3")
        with self.assertRaises((EOFError, OSError)):
            kopi.put("/tmp/up", b"x" * 4000000)
        self.assertEqual(self.count("kopi", "fault:kopi.put", 1), 1)

        # A reset in the middle of the put: the client's writes fail at once.
        faults({"kopi.put": {"resetAfter": 100000}})
        kopi = self.session_kopi("kopi", "k6")
        with self.assertRaises((ConnectionResetError, BrokenPipeError)):
            kopi.put("/tmp/up", b"x" * 4000000)
        self.assertEqual(self.count("kopi", "fault:kopi.put", 2), 2)
        self.assertFalse(os.path.exists(os.path.join(self.hosts["kopi"]["root"], "tmp/up")))

        faults({"kopi.tls": {"dripMs": 1}})
        kopi = self.session_kopi("kopi", "k4")
        self.assertEqual(kopi.get("/tmp/small"), (PUT_FILE, 0, b"E3\n"))
        self.assertGreater(self.count("kopi", "drip:kopi.tls"), 200)

        faults({"kopi.tls": "silence"})
        host = self.hosts["kopi"]
        authd = self.authd("kopi", thumbprint=host["thumbprint"])
        authd.line()
        authd.start_tls()
        authd.send("SESSION k5")
        self.assertTrue(authd.command("PROXY kopissl").startswith("200"))
        sock = authd.hand_over()
        sock.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            ClientTlsSocket(sock, host["kopiThumbprint"])


class TestScrambler(unittest.TestCase):
    def test_known_forms(self):
        self.assertEqual(munge.scramble("A", "Tz8!rW2p"), "lfq4")
        self.assertEqual(munge.scramble("", "Tz8!rW2p"), "")
        self.assertEqual(munge.unscramble(munge.scramble("secret", "k"), "k"), "secret")
        self.assertIsNone(munge.unscramble("abc=", "k"))


if __name__ == "__main__":
    unittest.main()

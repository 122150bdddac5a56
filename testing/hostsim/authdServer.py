"""The authd side of a simulated host: banner, TLS, login, the secure banner
and thumbprint exchange, connect commands with tickets, and the hand-over to
the attached service (the Kopi server for the Kopi services, an echo service
for any other).

Fault steps (see README.md): accept, banner, tls, and every command word
(USER, PASS, XPAS, BANNER, THUMBPRINT, SESSION, PROXY, GLOBAL, CONNECT_QORA,
CONNECT and its forms), plus tunnel for the HTTPS tunnel and kopi.tls for
the Kopi server's handshake. Hostile ones among them drip their answer one
byte at a time, repeat a reply line for ever, or end the connection right
after a handshake.
"""

import socket
import ssl
import time

import kopiServer
import munge
from tlsRecords import ConnectionEnded, DrippingSender, RecordTls

BANNER_PREFIX = "220 Tamsic Authentication Daemon Version "
KOPI_SERVICES = {"kopi", "kopissl", "qora-kopi", "qora-kopissl", "ha-kopi", "ha-kopissl"}
CONNECT_COMMANDS = {"CONNECT", "CONNECT_NOSTART", "CONNECT_ARGV", "CONNECT_DEBUG_ARGV",
                    "CONNECT_STATS_ARGV"}


class Silenced(Exception):
    """The fault plan says: answer nothing more."""


class LineChannel:
    """authd's lines over the socket or its TLS session. The plain socket is
    read one byte at a time so nothing that follows the dialogue is taken."""

    def __init__(self, sock):
        self.sock = sock
        self.tls = None
        self._stale = None
        self._buffer = b""

    def start_tls(self, context, handshake_send=None):
        self.settle()
        self.tls = RecordTls(self.sock, context, handshake_send)
        self.tls.handshake()

    def end_tls(self):
        """The bare socket again; what the client may still send of the old
        session is taken before the next read."""
        self._stale = self.tls
        self.tls = None
        self._buffer = b""

    def settle(self):
        if self._stale is not None:
            self._stale.drop()
            self._stale = None

    def _more(self):
        self.settle()
        data = self.tls.recv(4096) if self.tls else self.sock.recv(1)
        if not data:
            raise ConnectionEnded()
        self._buffer += data

    def readline(self):
        while b"\n" not in self._buffer:
            if len(self._buffer) > 65536:
                raise ConnectionEnded()
            self._more()
        line, _, self._buffer = self._buffer.partition(b"\n")
        return line.rstrip(b"\r").decode("utf-8", errors="replace")

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        if self.tls:
            self.tls.sendall(data)
        else:
            self.sock.sendall(data)

    def reply(self, *lines):
        self.send("".join(line + "\r\n" for line in lines))


def hold(sock):
    """Silence: keep the connection open, answering nothing, until the
    client goes."""
    try:
        while sock.recv(4096):
            pass
    except OSError:
        pass


class AuthdSession:
    def __init__(self, host, sock, tunnel=False):
        self.host = host
        self.sock = sock
        self.tunnel = tunnel
        self.channel = LineChannel(sock)
        self.logged_in = False
        self.user = None
        self.session_ok = False
        self.token = None
        self.service = None

    def record(self, event, **details):
        self.host.record(event, **details)

    def apply_fault(self, step, normal=None):
        """Runs the step's fault; True when it replaced the normal answer
        (normal: its lines, for a fault that drips it)."""
        action = self.host.fault(step)
        if action is None:
            return False
        self.record("fault:" + step)
        if action == "close":
            raise ConnectionEnded()
        if action == "silence":
            raise Silenced()
        if isinstance(action, dict):
            if "delayMs" in action:
                time.sleep(action["delayMs"] / 1000.0)
            text = None
            if "raw" in action:
                text = action["raw"]
            elif "reply" in action:
                text = "".join(line + "\r\n" for line in action["reply"])
            elif "dripMs" in action and normal is not None:
                text = "".join(line + "\r\n" for line in normal)
            if text is not None and "dripMs" in action:
                DrippingSender(self.channel.send, action["dripMs"], self.record,
                               "drip:" + step).sendall(text.encode("utf-8"))
            elif text is not None:
                self.channel.send(text)
            if "repeat" in action:
                self.repeat(step, action["repeat"], action.get("lines"))
            if action.get("then") == "close":
                raise ConnectionEnded()
            if action.get("then") == "silence":
                raise Silenced()
            return text is not None or "repeat" in action
        return False

    def repeat(self, step, line, lines):
        """The line over and over, at full speed, until the client goes (or
        the given number of lines was sent: then silence)."""
        one = (line + "\r\n").encode("utf-8")
        sent = 0
        try:
            while lines is None or sent < lines:
                count = 64 if lines is None else min(64, lines - sent)
                self.channel.send(one * count)
                sent += count
        finally:
            self.record("authd:repeated", step=step, lines=sent)
        raise Silenced()

    def banner(self, secure=False):
        config = self.host.config
        text = BANNER_PREFIX + config.version
        if config.ssl:
            text += ", SSL"
        if secure and config.kopi_ssl:
            text += ", KOPISSL supported"
        if config.banner_extra:
            text += ", " + config.banner_extra
        return text

    def serve(self):
        self.record("authd:connection", tunnel=self.tunnel)
        try:
            if self.tunnel:
                self.open_tunnel()
            if not self.apply_fault("banner", normal=[self.banner()]):
                self.channel.reply(self.banner())
            if self.host.config.ssl:
                self.start_tls()
            self.dialogue()
        except Silenced:
            hold(self.sock)
        except (ConnectionEnded, OSError):
            pass
        finally:
            try:
                self.sock.close()
            except OSError:
                pass

    def open_tunnel(self):
        """The HTTPS tunnel: TLS, one CONNECT request, the client's
        close_notify, then authd on the bare socket."""
        self.channel.start_tls(self.host.authd_context)
        request = self.channel.readline()
        while self.channel.readline():
            pass
        self.record("authd:tunnel", request=request)
        if self.apply_fault("tunnel"):
            return
        self.channel.end_tls()

    def start_tls(self):
        action = self.host.fault("tls")
        context = self.host.authd_context
        if action is not None:
            self.record("fault:tls")
        if action == "close":
            raise ConnectionEnded()
        if action == "silence":
            raise Silenced()
        if action == "garbage":
            self.sock.sendall(b"this is not TLS\r\n" * 4)
            raise ConnectionEnded()
        if action == "wrongCertificate":
            context = self.host.wrong_context
        self.channel.start_tls(context, self.dripping("tls", action))
        self.record("authd:tls")
        if action == "closeAfterHandshake":
            # A plain close (FIN) with nothing unread: the client's next
            # writes meet a socket that is gone.
            raise ConnectionEnded()

    def dripping(self, step, action):
        """A sender that drips a handshake when the action asks for it."""
        if isinstance(action, dict) and "dripMs" in action:
            return DrippingSender(self.sock.sendall, action["dripMs"], self.record,
                                  "drip:" + step).sendall
        return None

    def dialogue(self):
        while True:
            line = self.channel.readline()
            word, _, argument = line.partition(" ")
            self.record("authd:command:" + word)
            if self.apply_fault(word):
                continue
            handler = getattr(self, "command_" + word, None)
            if word in CONNECT_COMMANDS:
                handler = self.command_connect
            if handler is None:
                self.channel.reply("500 Unknown command " + word)
                continue
            service = handler(argument, word)
            if service is not None:
                self.hand_over(service)
                return

    # Login.
    def command_USER(self, argument, _):
        self.user = argument
        self.channel.reply("331 Password required for " + argument)

    def check_login(self, password):
        config = self.host.config
        if self.user == config.user and password == config.password:
            return True
        return self.user is not None and self.user == password and \
            self.host.consume_ticket(password)

    def command_PASS(self, argument, _):
        self.login(argument, "pass")

    def command_XPAS(self, argument, _):
        self.login(munge.unscramble(argument, self.host.config.xpas_key), "xpas")

    def login(self, password, form):
        if password is not None and self.user is not None and self.check_login(password):
            self.logged_in = True
            self.record("authd:login:ok", form=form)
            self.channel.reply("230 User %s logged in." % self.user)
        else:
            self.record("authd:login:refused", form=form)
            self.channel.reply("530 Login incorrect.")

    # The secure exchange.
    def command_BANNER(self, _argument, _):
        self.channel.reply(self.banner(secure=True))

    def command_THUMBPRINT(self, argument, _):
        self.token = argument
        if argument:
            self.host.remember_client_token(argument)
        self.channel.reply("200 " + self.host.table["kopiThumbprint"])

    # Connect commands.
    def command_SESSION(self, argument, _):
        # No answer: the client sends PROXY right after and reads one reply.
        self.session_ok = self.host.consume_session(argument)
        self.record("authd:session:" + ("accepted" if self.session_ok else "refused"))

    def command_PROXY(self, argument, _):
        if not self.session_ok and not self.logged_in:
            self.channel.reply("550 Permission denied")
            return None
        self.channel.reply("200 Connect " + argument)
        return argument

    def command_GLOBAL(self, argument, _):
        if not self.logged_in:
            self.channel.reply("550 Permission denied")
            return None
        self.channel.reply("200 Connect " + argument)
        return argument

    def command_CONNECT_QORA(self, argument, _):
        return self.command_GLOBAL(argument, "CONNECT_QORA")

    def command_connect(self, argument, word):
        if not self.logged_in:
            self.channel.reply("550 Permission denied")
            return None
        plan = self.host.fault("ticket") or {}
        if self.host.tickets_issued() < plan.get("count", 0):
            ticket = self.host.issue_ticket()
            self.record("authd:ticket")
            port = plan.get("port") or self.host.table["authdPort"]
            self.channel.reply("630 Ticket %s,%s,%d" % (ticket, self.host.config.address, port))
            return None
        self.record("authd:connect", command=word)
        self.channel.reply("200 Connect " + argument.split(" ")[-1])
        return "vm"

    def hand_over(self, service):
        self.record("authd:handover", service=service)
        self.channel.end_tls()
        self.channel.settle()
        if service in KOPI_SERVICES:
            kopiServer.prepare_connection(self.host, self.sock)
            conn = self.sock
            if service.endswith("ssl"):
                action = self.host.fault("kopi.tls")
                if action is not None:
                    self.record("fault:kopi.tls")
                if action == "close":
                    raise ConnectionEnded()
                if action == "silence":
                    raise Silenced()
                if action == "garbage":
                    self.sock.sendall(b"\x15\x03\x03\x00\x02\x02\x28" + b"no" * 8)
                    raise ConnectionEnded()
                context = self.host.wrong_context if action == "wrongCertificate" \
                    else self.host.kopi_context
                drip = self.dripping("kopi.tls", action)
                try:
                    if drip is not None:
                        conn = RecordTls(self.sock, context, drip)
                        conn.handshake()
                    else:
                        # Ragged EOFs raise, so the Kopi server can tell the
                        # client's close_notify from a connection's end.
                        conn = context.wrap_socket(self.sock, server_side=True,
                                                   suppress_ragged_eofs=False)
                except (OSError, ssl.SSLError, ConnectionEnded):
                    self.record("kopi:tls:failed")
                    raise ConnectionEnded()
            kopiServer.serve(self.host, conn, self.token)
            return
        # Any other service echoes lines, so a test can see the hand-over.
        echo = LineChannel(self.sock)
        while True:
            echo.reply(echo.readline())


def serve(host, sock, tunnel=False):
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1) \
        if sock.family in (socket.AF_INET, socket.AF_INET6) else None
    AuthdSession(host, sock, tunnel).serve()

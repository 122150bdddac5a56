"""Per-host state of the simulated hosts.

A host is built from one entry of the SETUP (see README.md): its name,
address and ports, its certificates, its root folder (the host's file
system as the Kopi side sees it), its credentials, the session ids and
tickets it accepts once each, and its fault plan. Every side of the host
(authd and its Kopi server today, the SOAP side later) reads and changes
the host through this object, so they share one view of the host.

Events (connections, commands, transfers, pings ...) are counted per host
and appended to <host folder>/events.jsonl; secrets never reach them.
"""

import hashlib
import json
import os
import re
import secrets
import ssl
import subprocess
import threading

DEFAULT_XPAS_KEY = "Tz8!rW2p"
NAME_PATTERN = re.compile(r"^[A-Za-z0-9_.-]{1,64}$")


class SetupError(Exception):
    pass


def thumbprint_of(cert_path):
    """SHA-1 of the certificate's DER form, as "AB:CD:..."."""
    with open(cert_path, encoding="ascii") as handle:
        der = ssl.PEM_cert_to_DER_cert(handle.read())
    digest = hashlib.sha1(der).hexdigest().upper()
    return ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))


def make_certificate_commands(folder, stem, common_name, address):
    """The openssl command that makes a self-signed P-256 certificate."""
    return ["openssl", "req", "-x509", "-newkey", "ec",
            "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", os.path.join(folder, stem + "-key.pem"),
            "-out", os.path.join(folder, stem + "-cert.pem"),
            "-days", "3650", "-subj", "/CN=" + common_name,
            "-addext", "subjectAltName=DNS:%s,IP:%s" % (common_name, address)]


def make_certificates(jobs):
    """Runs the openssl commands side by side; raises on a failure."""
    running = [(job, subprocess.Popen(job, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE)) for job in jobs]
    for job, process in running:
        _, error = process.communicate()
        if process.returncode != 0:
            raise SetupError("openssl failed: %s: %s" % (" ".join(job),
                                                        error.decode(errors="replace")))


class HostConfig:
    """What a host is, as read from the SETUP; it does not change."""

    def __init__(self, entry, index, folder):
        if not isinstance(entry, dict):
            raise SetupError("a host entry must be an object")
        self.name = entry.get("name", "host%d" % index)
        if not NAME_PATTERN.match(self.name):
            raise SetupError("bad host name: %r" % (self.name,))
        self.address = entry.get("address", "127.0.0.1")
        self.authd_port = int(entry.get("authdPort", 0))
        tunnel = entry.get("tunnelPort")
        self.tunnel_port = int(tunnel) if tunnel is not None else None
        self.user = entry.get("user", "root")
        self.password = entry.get("password", "secret")
        self.xpas_key = entry.get("xpasKey", DEFAULT_XPAS_KEY)
        self.version = entry.get("version", "1.10")
        self.ssl = bool(entry.get("ssl", True))
        self.kopi_ssl = bool(entry.get("kopiSsl", True))
        self.banner_extra = entry.get("bannerExtra", "")
        self.own_kopi_certificate = entry.get("kopiCertificate", "same") == "own"
        self.initial_sessions = list(entry.get("sessions", []))
        self.initial_faults = dict(entry.get("faults", {}))
        self.dirs = list(entry.get("dirs", ["tmp"]))
        self.files = dict(entry.get("files", {}))
        # What the check agent finds and how long it takes (jexOperations).
        self.findings = [int(code) for code in entry.get("findings", [])]
        first, count = entry.get("findingRange", [0, 0])
        self.finding_range = (int(first), int(count))
        self.agent_seconds = float(entry.get("agentSeconds", 0))
        self.agent_time_limit = float(entry.get("agentTimeLimit", 30))
        until = entry.get("agentUntil")
        if until is not None and not (isinstance(until, dict)
                                      and isinstance(until.get("event"), str)):
            raise SetupError("agentUntil must be an object with an event")
        self.agent_until = dict(until) if until is not None else None
        self.folder = os.path.join(folder, "hosts", self.name)
        self.root = os.path.join(self.folder, "root")
        # The whole entry, for the sides' own keys ("soap").
        self.entry = entry

    def certificate(self, stem):
        return (os.path.join(self.folder, stem + "-cert.pem"),
                os.path.join(self.folder, stem + "-key.pem"))

    def certificate_jobs(self):
        stems = ["authd", "wrong"] + (["kopi"] if self.own_kopi_certificate else [])
        return [make_certificate_commands(self.folder, stem, self.name, self.address)
                for stem in stems]

    def kopi_stem(self):
        return "kopi" if self.own_kopi_certificate else "authd"

    def prepare_folder(self):
        os.makedirs(self.root, exist_ok=True)
        for sub in self.dirs:
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
        for relative, content in self.files.items():
            path = os.path.join(self.root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8", newline="") as handle:
                handle.write(content)

    def table_entry(self, authd_port, tunnel_port):
        return {
            "name": self.name, "address": self.address, "authdPort": authd_port,
            "tunnelPort": tunnel_port or 0,
            "thumbprint": thumbprint_of(self.certificate("authd")[0]),
            "kopiThumbprint": thumbprint_of(self.certificate(self.kopi_stem())[0]),
            "wrongThumbprint": thumbprint_of(self.certificate("wrong")[0]),
            "user": self.user, "password": self.password, "root": self.root,
            "folder": self.folder, "authdProgram": os.path.join(self.folder, "authd"),
            "version": self.version, "ssl": self.ssl, "kopiSsl": self.kopi_ssl,
            "bannerExtra": self.banner_extra, "xpasKey": self.xpas_key,
            "ownKopiCertificate": self.own_kopi_certificate,
        }


def server_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    # No session tickets: nothing unasked for travels after a handshake.
    context.num_tickets = 0
    return context


class EventCounter:
    """Events counted by name and appended to a JSON-lines file."""

    def __init__(self, path):
        self._lock = threading.Condition()
        self._counts = {}
        self._path = path

    def record(self, event, **details):
        line = json.dumps(dict(details, event=event), sort_keys=True)
        with self._lock:
            self._counts[event] = self._counts.get(event, 0) + 1
            with open(self._path, "a", encoding="utf-8") as handle:
                handle.write(line + "\n")
            self._lock.notify_all()

    def record_many(self, event, times):
        """times events at once, in one line with "times" (a body of
        millions of one-byte chunks writes a line a piece, not a chunk)."""
        if times == 1:
            return self.record(event)
        line = json.dumps({"event": event, "times": times}, sort_keys=True)
        with self._lock:
            self._counts[event] = self._counts.get(event, 0) + times
            with open(self._path, "a", encoding="utf-8") as handle:
                handle.write(line + "\n")
            self._lock.notify_all()

    def count(self, event):
        with self._lock:
            return self._counts.get(event, 0)

    def counts(self):
        with self._lock:
            return dict(self._counts)

    def wait_count(self, event, at_least, timeout):
        with self._lock:
            self._lock.wait_for(lambda: self._counts.get(event, 0) >= at_least, timeout)
            return self._counts.get(event, 0)


class HostState:
    """The live host: its configuration plus what changes while it runs."""

    def __init__(self, config, table):
        self.config = config
        self.table = table
        self._lock = threading.Lock()
        self.events = EventCounter(os.path.join(config.folder, "events.jsonl"))
        self.record = self.events.record
        self.record_many = self.events.record_many
        self.count = self.events.count
        self.counts = self.events.counts
        self.wait_count = self.events.wait_count
        self._sessions = set(config.initial_sessions)
        self._tickets = set()
        self._faults = dict(config.initial_faults)
        self._tickets_issued = 0
        self._client_tokens = []
        self.authd_context = server_context(*config.certificate("authd"))
        self.wrong_context = server_context(*config.certificate("wrong"))
        self.kopi_context = server_context(*config.certificate(config.kopi_stem()))

    # The fault plan.
    def fault(self, step):
        with self._lock:
            return self._faults.get(step)

    def faults(self):
        with self._lock:
            return dict(self._faults)

    def set_faults(self, faults):
        with self._lock:
            self._faults = dict(faults)

    # Credentials accepted once.
    def add_session(self, session_id):
        with self._lock:
            self._sessions.add(session_id)

    def consume_session(self, session_id):
        with self._lock:
            if session_id in self._sessions:
                self._sessions.discard(session_id)
                return True
            return False

    def issue_ticket(self):
        ticket = secrets.token_hex(12)
        with self._lock:
            self._tickets.add(ticket)
            self._tickets_issued += 1
        return ticket

    def consume_ticket(self, ticket):
        with self._lock:
            if ticket in self._tickets:
                self._tickets.discard(ticket)
                return True
            return False

    def tickets_issued(self):
        with self._lock:
            return self._tickets_issued

    def remember_client_token(self, token):
        with self._lock:
            self._client_tokens.append(token)

    def client_token_known(self, token):
        with self._lock:
            return token in self._client_tokens


class RemoteHostState:
    """The same host seen from another process (the local authd on stdio):
    static parts from the table, live parts through the control socket."""

    def __init__(self, entry, control):
        self.control = control
        self.name = entry["name"]
        self.table = entry
        self.config = _TableConfig(entry)
        self.authd_context = server_context(*self.config.certificate("authd"))
        self.wrong_context = server_context(*self.config.certificate("wrong"))
        self.kopi_context = server_context(*self.config.certificate(self.config.kopi_stem()))

    def _ask(self, request):
        request["host"] = self.name
        return self.control(request)

    def fault(self, step):
        return self._ask({"op": "faults"}).get("faults", {}).get(step)

    def consume_session(self, session_id):
        return self._ask({"op": "consumeSession", "id": session_id}).get("ok", False)

    def issue_ticket(self):
        return self._ask({"op": "issueTicket"})["ticket"]

    def consume_ticket(self, ticket):
        return self._ask({"op": "consumeTicket", "ticket": ticket}).get("ok", False)

    def remember_client_token(self, token):
        self._ask({"op": "rememberToken", "token": token})

    def client_token_known(self, token):
        return self._ask({"op": "tokenKnown", "token": token}).get("ok", False)

    def record(self, event, **details):
        self._ask({"op": "record", "event": event, "details": details})


class _TableConfig:
    """HostConfig's fields as the table of a running hostsim gives them."""

    def __init__(self, entry):
        self.name = entry["name"]
        self.address = entry["address"]
        self.user = entry["user"]
        self.password = entry["password"]
        self.xpas_key = entry["xpasKey"]
        self.version = entry["version"]
        self.ssl = entry["ssl"]
        self.kopi_ssl = entry["kopiSsl"]
        self.banner_extra = entry["bannerExtra"]
        self.own_kopi_certificate = entry["ownKopiCertificate"]
        self.folder = entry["folder"]
        self.root = entry["root"]

    def certificate(self, stem):
        return (os.path.join(self.folder, stem + "-cert.pem"),
                os.path.join(self.folder, stem + "-key.pem"))

    def kopi_stem(self):
        return "kopi" if self.own_kopi_certificate else "authd"

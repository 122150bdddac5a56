"""The check tool's six API operations on a simulated host, answered with
state: the service content, a login that checks the host's user and password
and sets a session cookie, the internal content, a file-service ticket whose
session id authd accepts once, an upgrade folder inside the host's root, and
an upgrade that checks the agent's signature and runs the agent.

The SOAP server calls answer() for every POST it receives; None leaves the
request to the server's other answers. Answers are SOAP 1.1 envelopes
without a Header, with the response element unprefixed in the request's
namespace, and no xsi:nil anywhere.

Fault step of this side (see README.md): agent, for what the stand-in agent
does ("noResult", "garbage", "fail", "hang").
"""

import contextlib
import hashlib
import itertools
import os
import re
import secrets
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree
from xml.sax.saxutils import escape

ENVELOPE_NS = "http://schemas.xmlsoap.org/soap/envelope/"
COOKIE_NAME = "jex_session"
RESULT_PATH = "tmp/tamsic-sondrel-results.txt"
UPGRADE_FOLDER = "var/tmp"
# How long the agent may run unless the host says otherwise.
AGENT_TIME_LIMIT = 30.0

# The managed objects of a host: (type, id).
SERVICE_INSTANCE = ("ServiceInstance", "ServiceInstance")
SESSION_MANAGER = ("SessionManager", "SessionManager")
AGENT_MANAGER = ("AgentManager", "AgentManager")
KOPI_SERVICE = ("KopiService", "KopiService")

_states_lock = threading.Lock()
_folder_numbers = itertools.count(1)


class RunningAgents:
    """How many agents run now on all the hosts of this process together,
    and the most that ever ran at once: what a client's fan-out reached."""

    def __init__(self):
        self._lock = threading.Condition()
        self._running = 0
        self._peak = 0

    @contextlib.contextmanager
    def one(self):
        with self._lock:
            self._running += 1
            self._peak = max(self._peak, self._running)
            self._lock.notify_all()
        try:
            yield
        finally:
            with self._lock:
                self._running -= 1
                self._lock.notify_all()

    def snapshot(self, reset=False):
        """With reset, the peak starts over from the agents running now."""
        with self._lock:
            seen = {"running": self._running, "peak": self._peak}
            if reset:
                self._peak = self._running
            return seen

    def wait_running(self, at_least, timeout):
        """The snapshot once at_least agents run, or when the time passed."""
        with self._lock:
            self._lock.wait_for(lambda: self._running >= at_least, timeout)
            return {"running": self._running, "peak": self._peak}


AGENTS = RunningAgents()


class JexState:
    """What a host's API remembers between calls."""

    def __init__(self):
        self.lock = threading.Lock()
        self.sessions = set()
        self.upgrade_folder = None


def state_of(host):
    with _states_lock:
        state = getattr(host, "jex_state", None)
        if state is None:
            state = JexState()
            host.jex_state = state
        return state


class Fault(Exception):
    """A SOAP fault: the fault's wire type and its property elements."""

    def __init__(self, kind, text, properties=""):
        super().__init__(text)
        self.kind = kind
        self.text = text
        self.properties = properties


def system_error(reason):
    return Fault("SystemError", reason, "<reason>%s</reason>" % escape(reason))


def header_value(headers, name):
    """A request header whatever form the server hands them in."""
    if headers is None:
        return None
    if hasattr(headers, "get") and not isinstance(headers, dict):
        return headers.get(name)
    items = headers.items() if isinstance(headers, dict) else headers
    for key, value in items:
        if key.lower() == name.lower():
            return value
    return None


def session_cookie(headers):
    """The session cookie's value among the request's cookies (pieces split
    at ";" and ",", values with or without double quotes)."""
    text = header_value(headers, "Cookie")
    for piece in re.split(r"[;,]", text or ""):
        name, equals, value = piece.strip().partition("=")
        if equals and name.strip() == COOKIE_NAME:
            return value.strip().strip('"')
    return None


def envelope(content):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<soapenv:Envelope xmlns:soapenv="%s"'
            ' xmlns:xsd="http://www.w3.org/2001/XMLSchema"'
            ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
            '<soapenv:Body>%s</soapenv:Body></soapenv:Envelope>'
            % (ENVELOPE_NS, content)).encode("utf-8")


def response(method, namespace, value):
    """The method's response element around its returnval (None: void)."""
    inner = "" if value is None else "<returnval>%s</returnval>" % value
    body = '<%sResponse xmlns="urn:%s">%s</%sResponse>' % (method, namespace, inner, method)
    return envelope(body)


def fault_body(fault, namespace):
    detail = '<%sFault xmlns="urn:%s" xsi:type="%s">%s</%sFault>' % (
        fault.kind, namespace, fault.kind, fault.properties, fault.kind)
    return envelope("<soapenv:Fault><faultcode>ServerFaultCode</faultcode>"
                    "<faultstring>%s</faultstring><detail>%s</detail></soapenv:Fault>"
                    % (escape(fault.text), detail))


def reference(name, managed):
    return '<%s type="%s">%s</%s>' % (name, managed[0], escape(managed[1]), name)


class Request:
    """The method element of a request: its namespace, target and
    parameters (text of each child element by local name)."""

    def __init__(self, body):
        try:
            root = ElementTree.fromstring(body)
        except ElementTree.ParseError as failure:
            raise system_error("Malformed request: %s" % failure)
        soap_body = root.find("{%s}Body" % ENVELOPE_NS)
        if soap_body is None or len(soap_body) == 0:
            raise system_error("Malformed request: no method element")
        element = soap_body[0]
        tag = element.tag
        self.namespace = tag[1:tag.index("}")][len("urn:"):] if tag.startswith("{") else ""
        self.target = None
        self.parameters = {}
        for child in element:
            local = child.tag.rpartition("}")[2]
            if local == "_this":
                self.target = (child.get("type"), child.text or "")
            else:
                self.parameters[local] = child.text or ""


def check_target(request, expected):
    if request.target != expected:
        kind, ident = request.target or ("ManagedObject", "")
        raise Fault("ManagedObjectNotFound", "The object has already been deleted or has "
                    "not been completely created", reference("obj", (kind or "", ident)))


def check_session(host, state, headers):
    cookie = session_cookie(headers)
    with state.lock:
        known = cookie is not None and cookie in state.sessions
    if not known:
        host.record("jex:notAuthenticated")
        raise Fault("SecurityError", "The session is not authenticated.")


def retrieve_service_content(host, state, request, headers):
    check_target(request, SERVICE_INSTANCE)
    return reference("sessionManager", SESSION_MANAGER), []


def login(host, state, request, headers):
    check_target(request, SESSION_MANAGER)
    user = request.parameters.get("userName")
    password = request.parameters.get("password")
    config = host.config
    if user != config.user or password != config.password:
        host.record("jex:loginRefused")
        raise Fault("SecurityError",
                    "Cannot complete login due to an incorrect user name or password.")
    cookie = secrets.token_hex(16)
    with state.lock:
        state.sessions.add(cookie)
    host.record("jex:login")
    return "", [("Set-Cookie", '%s="%s"; Path=/; HttpOnly; Secure' % (COOKIE_NAME, cookie))]


def retrieve_internal_content(host, state, request, headers):
    check_target(request, SERVICE_INSTANCE)
    check_session(host, state, headers)
    return reference("agentManager", AGENT_MANAGER) + reference("kopiService", KOPI_SERVICE), []


def kopi_system_management(host, state, request, headers):
    check_target(request, KOPI_SERVICE)
    check_session(host, state, headers)
    session_id = secrets.token_hex(16)
    # authd takes it once with SESSION (the service-ticket login).
    host.add_session(session_id)
    host.record("jex:ticket")
    return "<sessionId>%s</sessionId>" % session_id, []


def prepare_to_upgrade(host, state, request, headers):
    check_target(request, AGENT_MANAGER)
    check_session(host, state, headers)
    remote = "/%s/upgrade-%d" % (UPGRADE_FOLDER, next(_folder_numbers))
    os.makedirs(os.path.join(host.config.root, remote.lstrip("/")))
    with state.lock:
        state.upgrade_folder = remote
    host.record("jex:prepared", folder=remote)
    return escape(remote), []


def signature_of(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


def upgrade(host, state, request, headers):
    check_target(request, AGENT_MANAGER)
    check_session(host, state, headers)
    with state.lock:
        remote = state.upgrade_folder
    if remote is None:
        raise system_error("No upgrade was prepared")
    root = host.config.root
    folder = os.path.join(root, remote.lstrip("/"))
    agent = os.path.join(folder, "upgrade")
    try:
        expected = signature_of(agent)
        with open(os.path.join(folder, "upgrade.sig"), encoding="ascii",
                  errors="replace") as handle:
            signed = handle.read().strip()
    except OSError:
        raise system_error("The agent or its signature is missing")
    if signed != expected:
        host.record("jex:badSignature")
        raise system_error("The agent's signature does not match")
    run_agent(host, root, agent)
    return None, []


def run_agent(host, root, agent):
    """Runs the agent in the host's root with the host's findings and the
    fault plan's agent mode, within the host's time limit; with the host's
    agentUntil, the check lasts until the host has also counted that many
    more of the event."""
    config = host.config
    mode = host.fault("agent") or ""
    environment = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "SONDREL_FINDINGS": " ".join(str(code) for code in getattr(config, "findings", [])),
        "SONDREL_RANGE": " ".join(str(n) for n in getattr(config, "finding_range", (0, 0))),
        "SONDREL_SECONDS": str(getattr(config, "agent_seconds", 0)),
        "SONDREL_MODE": mode if isinstance(mode, str) else "",
        "SONDREL_RESULT": RESULT_PATH,
    }
    limit = getattr(config, "agent_time_limit", None) or AGENT_TIME_LIMIT
    until = getattr(config, "agent_until", None)
    if until:
        awaited = until["event"]
        wanted = host.count(awaited) + int(until.get("more", 1))
    started = time.monotonic()
    try:
        with AGENTS.one():
            finished = subprocess.run([sys.executable, agent], cwd=root, env=environment,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, timeout=limit, check=False)
            if until:
                left = max(0.0, limit - (time.monotonic() - started))
                if host.wait_count(awaited, wanted, left) < wanted:
                    raise subprocess.TimeoutExpired(agent, limit)
    except subprocess.TimeoutExpired:
        host.record("jex:agentTimedOut")
        raise system_error("The agent did not finish in time")
    host.record("jex:agent", status=finished.returncode)
    if finished.returncode != 0:
        raise system_error("The agent ended with status %d" % finished.returncode)


OPERATIONS = {
    "RetrieveServiceContent": retrieve_service_content,
    "Login": login,
    "RetrieveInternalContent": retrieve_internal_content,
    "KopiSystemManagement": kopi_system_management,
    "PrepareToUpgrade": prepare_to_upgrade,
    "Upgrade": upgrade,
}


def answer(host, method, body, headers):
    """(status, headers, body) for one of the six operations, else None."""
    operation = OPERATIONS.get(method)
    if operation is None:
        return None
    state = state_of(host)
    namespace = "jex25"
    content_type = ("Content-Type", "text/xml; charset=utf-8")
    try:
        request = Request(body)
        namespace = request.namespace or namespace
        value, extra = operation(host, state, request, headers)
    except Fault as fault:
        return 500, [content_type], fault_body(fault, namespace)
    return 200, [content_type] + extra, response(method, namespace, value)

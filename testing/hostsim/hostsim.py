#!/usr/bin/env python3
"""The simulated managed hosts: one process serving every host of a SETUP.

  hostsim.py serve DIR SETUP   run by testing/hostsim/start; writes DIR/env last
  hostsim.py stdio DIR HOST   the local authd: one dialogue on standard input
                              and output, for the host's state in the running
                              hostsim of DIR

See README.md for the SETUP, the files in DIR and the control socket.
"""

import json
import os
import signal
import socket
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import authdServer  # noqa: E402
import connectProxy  # noqa: E402
import jexOperations  # noqa: E402
import soapServer  # noqa: E402
from hostState import (EventCounter, HostConfig, HostState, RemoteHostState,  # noqa: E402
                       SetupError, make_certificates)

# The sides of a host: each starts its listeners for a host and returns the
# table fields it adds. The SOAP side joins this list.
SIDES = []


def listen(address, port, backlog=64):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((address, port))
    if backlog is not None:
        sock.listen(backlog)
    return sock


def spawn(target, *args):
    thread = threading.Thread(target=target, args=args, daemon=True)
    thread.start()
    return thread


def accept_loop(sock, host, handler):
    while True:
        try:
            conn, _ = sock.accept()
        except OSError:
            return
        action = host.fault("accept")
        if action == "close":
            host.record("fault:accept")
            conn.close()
            continue
        if action == "silence":
            host.record("fault:accept")
            spawn(authdServer.hold, conn)
            continue
        spawn(handler, host, conn)


def authd_side(host, table):
    config = host.config
    refuse = host.fault("accept") == "refuse"
    # Bound but not listening: a connect is refused.
    sock = listen(config.address, config.authd_port, None if refuse else 64)
    table["authdPort"] = sock.getsockname()[1]
    if not refuse:
        spawn(accept_loop, sock, host, authdServer.serve)
    if config.tunnel_port is not None:
        tunnel = listen(config.address, config.tunnel_port)
        table["tunnelPort"] = tunnel.getsockname()[1]
        spawn(accept_loop, tunnel, host,
              lambda h, conn: authdServer.serve(h, conn, tunnel=True))
    host.keep = [sock] + ([tunnel] if config.tunnel_port is not None else [])


SIDES.append(authd_side)
SIDES.append(soapServer.side)


class Control:
    """JSON lines on a Unix socket: one request, one answer."""

    def __init__(self, hosts, proxy_log, proxy_faults):
        self.hosts = hosts
        self.proxy_log = proxy_log
        self.proxy_faults = proxy_faults

    def handle(self, request):
        op = request.get("op")
        if op == "ping":
            return {"ok": True}
        if op == "agents":
            return dict(jexOperations.AGENTS.snapshot(bool(request.get("reset"))), ok=True)
        name = request.get("host")
        target = self.proxy_log if name == "@proxy" else self.hosts.get(name)
        if target is None:
            return {"ok": False, "error": "no such host: %r" % (name,)}
        if op == "count":
            return {"ok": True, "count": target.count(request["event"])}
        if op == "counts":
            return {"ok": True, "counts": target.counts()}
        if op == "waitCount":
            count = target.wait_count(request["event"], request.get("atLeast", 1),
                                      request.get("timeoutMs", 10000) / 1000.0)
            return {"ok": True, "count": count}
        if name == "@proxy" and op == "setFaults":
            self.proxy_faults.clear()
            self.proxy_faults.update(request.get("faults", {}))
            return {"ok": True}
        if op == "record":
            target.record(request["event"], **request.get("details", {}))
            return {"ok": True}
        host = target
        if op == "faults":
            return {"ok": True, "faults": host.faults()}
        if op == "setFaults":
            host.set_faults(request.get("faults", {}))
            return {"ok": True}
        if op == "addSession":
            host.add_session(request["id"])
            return {"ok": True}
        if op == "consumeSession":
            return {"ok": host.consume_session(request["id"])}
        if op == "issueTicket":
            return {"ok": True, "ticket": host.issue_ticket()}
        if op == "consumeTicket":
            return {"ok": host.consume_ticket(request["ticket"])}
        if op == "rememberToken":
            host.remember_client_token(request["token"])
            return {"ok": True}
        if op == "tokenKnown":
            return {"ok": host.client_token_known(request["token"])}
        return {"ok": False, "error": "unknown op %r" % (op,)}

    def serve_client(self, conn):
        with conn, conn.makefile("rwb") as stream:
            for line in stream:
                try:
                    answer = self.handle(json.loads(line))
                except Exception as failure:  # the answer carries it
                    answer = {"ok": False, "error": repr(failure)}
                stream.write(json.dumps(answer).encode() + b"\n")
                stream.flush()

    def run(self, sock):
        while True:
            conn, _ = sock.accept()
            spawn(self.serve_client, conn)


def control_client(path):
    """A function that sends one request and returns the answer."""
    lock = threading.Lock()
    state = {}

    def ask(request):
        with lock:
            if "stream" not in state:
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sock.connect(path)
                state["stream"] = sock.makefile("rwb")
            stream = state["stream"]
            stream.write(json.dumps(request).encode() + b"\n")
            stream.flush()
            return json.loads(stream.readline())
    return ask


def write_atomically(path, text, mode=0o644):
    temp = path + ".tmp"
    with open(temp, "w", encoding="utf-8") as handle:
        handle.write(text)
    os.chmod(temp, mode)
    os.replace(temp, path)


def control_path(folder):
    path = os.path.join(folder, "control")
    if len(path.encode()) < 100:
        return path
    return os.path.join(tempfile.mkdtemp(prefix="hostsim-"), "control")


def serve(folder, setup_path):
    with open(setup_path, encoding="utf-8") as handle:
        setup = json.load(handle)
    entries = setup.get("hosts", [])
    configs = [HostConfig(entry, index, folder) for index, entry in enumerate(entries)]
    if len({config.name for config in configs}) != len(configs):
        raise SetupError("host names must differ")
    jobs = []
    for config in configs:
        os.makedirs(config.folder, exist_ok=True)
        config.prepare_folder()
        jobs.extend(config.certificate_jobs())
    make_certificates(jobs)

    hosts = {}
    tables = []
    for config in configs:
        host = HostState(config, None)
        table = config.table_entry(0, None)
        host.table = table
        for side in SIDES:
            side(host, table)
        hosts[config.name] = host
        tables.append(table)
        write_atomically(os.path.join(config.folder, "authd"),
                         "#!/bin/sh\nexec %s %s stdio %s %s\n"
                         % (sys.executable, os.path.abspath(__file__), folder, config.name),
                         0o755)

    proxy_setup = setup.get("proxy", {})
    proxy_log = EventCounter(os.path.join(folder, "proxy-events.jsonl"))
    proxy_faults = dict(proxy_setup.get("faults", {}))
    proxy = connectProxy.Proxy(proxy_log.record, lambda: proxy_faults.get("proxy"))
    proxy_sock = listen("127.0.0.1", int(proxy_setup.get("port", 0)))
    spawn(lambda: [spawn(proxy.serve, proxy_sock.accept()[0]) for _ in iter(int, 1)])

    control = Control(hosts, proxy_log, proxy_faults)
    path = control_path(folder)
    if os.path.exists(path):
        os.unlink(path)
    control_sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    control_sock.bind(path)
    control_sock.listen(16)
    spawn(control.run, control_sock)

    write_atomically(os.path.join(folder, "hosts.json"), json.dumps(tables, indent=1) + "\n")
    columns = ["name", "address", "authdPort", "tunnelPort", "thumbprint", "kopiThumbprint",
               "wrongThumbprint", "user", "password", "root", "authdProgram", "soapPort"]
    rows = ["\t".join(columns)] + ["\t".join(str(t[c]) for c in columns) for t in tables]
    write_atomically(os.path.join(folder, "hosts.tsv"), "\n".join(rows) + "\n")
    env = {"HOSTSIM_DIR": folder, "HOSTSIM_PID": str(os.getpid()), "HOSTSIM_CONTROL": path,
           "HOSTSIM_PROXY_HOST": "127.0.0.1",
           "HOSTSIM_PROXY_PORT": str(proxy_sock.getsockname()[1])}
    write_atomically(os.path.join(folder, "env"),
                     "".join("export %s='%s'\n" % item for item in env.items()), 0o600)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    owner = int(os.environ.get("HOSTSIM_OWNER_PID", "0"))
    # A test that dies before it stops its hostsim does not leave it behind.
    while not stop.wait(0.5):
        if owner > 0 and not process_alive(owner):
            break
    try:
        os.unlink(path)
    except OSError:
        pass
    os._exit(0)


def process_alive(pid):
    """Whether the process runs: a zombie that its parent has not reaped yet
    (a killed test) has ended."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii", errors="replace") as handle:
            return handle.read().rpartition(")")[2].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def read_env(folder):
    values = {}
    with open(os.path.join(folder, "env"), encoding="utf-8") as handle:
        for line in handle:
            if line.startswith("export "):
                name, _, value = line[len("export "):].strip().partition("=")
                values[name] = value.strip("'")
    return values


def stdio(folder, name):
    with open(os.path.join(folder, "hosts.json"), encoding="utf-8") as handle:
        entry = next(t for t in json.load(handle) if t["name"] == name)
    host = RemoteHostState(entry, control_client(read_env(folder)["HOSTSIM_CONTROL"]))
    sock = socket.socket(fileno=os.dup(0))
    host.record("authd:local")
    authdServer.serve(host, sock)


def main(argv):
    if len(argv) == 4 and argv[1] == "serve":
        serve(os.path.abspath(argv[2]), argv[3])
    elif len(argv) == 4 and argv[1] == "stdio":
        stdio(os.path.abspath(argv[2]), argv[3])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

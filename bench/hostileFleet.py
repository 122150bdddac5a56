#!/usr/bin/env python3
"""Check mode over fleets of hostile hosts, whole process, with the default
bounds of an answer.

Usage: bench/hostileFleet.py [BUILD] [SHAPE...]

For each shape (all of them by default, in the order below) the tool checks
ten simulated hosts (testing/hostsim) at once, TaskMax 10: nine whose
answers take that shape and one clean host. The configuration sets no bound
of an answer's bytes or texts, only the blocking time-out (so that a host
that stalls ends; TREVALO_BENCH_TIMEOUT seconds, default 300). Each shape
runs twice: as it is, and under an address-space limit (RLIMIT_AS of the
tool's process, TREVALO_BENCH_AS_MB, default 2560). Prints a table: the
tool's peak resident memory (its ru_maxrss), its user+system CPU seconds,
its exit status, how many of the ten hosts have their result line ("Done
with host" or "Error from host"), how many are done, what the nine sent
(the simulated hosts' "soap:MiB" counts), and "Panic" when the log holds
one. A run is as wanted when it ends with 0, every host has its result line
and the clean host is done; the script exits 1 when a run is not. Then it
prints what a hostile host's result line says for each shape (each host's
for the mixed one). BUILD holds the trevalo program and its report files
(default: build).

Shapes, each value just within the bound of one text or markup token (16
MiB) and each body within the body's bound (64 MiB):
  clean             ten clean hosts (the reference)
  typeName          the service content's returnval names a type of 16.7 MB
  references        three answers (service content, internal content, the
                    file-service ticket) of 200,000 references each, the
                    ticket's last one with a type name of 16.7 MB
  text              the upgrade folder (a string) a text of 16.7 MB
  cdata             the same text in CDATA sections of 1 KiB
  ignoredTag        the service content's response element with 1000
                    attributes of 16,000 bytes, then 200,000 strings
  commentAttributes an 8 MiB comment, then a start tag of 400,000
                    attributes: in the service content's answer
  commentFault      the same in the login's fault
  commentPing       the same in the pings' service-state document
  chunks            the four answers of a check (service content, login,
                    internal content, ticket) each after 16 MiB of comments,
                    in one-byte chunks
  tinyElements      the service content holds an array of 9.9 million
                    one-byte items (<a/>, 40 MB; within the bound of an
                    answer's element count, 10 million)
  mixed             nine hosts, each of one of the shapes above but the
                    clean one and commentPing
"""

import itertools
import json
import os
import re
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import time

from simFleet import TOP, make_config, run, start_database, start_hosts, stop, working_folder

HOSTS = 10
MIB = 1024 * 1024
# A value just within the 16 MiB bound of one text or markup token, with
# room for the tag around it.
LONG = 16700000
SESSION_MANAGER = '<sessionManager type="SessionManager">SessionManager</sessionManager>'
# Within the element count's bound of an answer (10 million).
TINY_ITEMS = 9900000
INTERNAL = ('<agentManager type="AgentManager">AgentManager</agentManager>'
            '<kopiService type="KopiService">KopiService</kopiService>')


def comment_attributes(fault=False):
    return {"huge": {"kind": "commentAttributes", "bytes": 8 * MIB, "attributes": 400000,
                     "fault": fault}}


# A hostile host's fault plan per shape.
SHAPES = [
    ("clean", {}),
    ("typeName", {"soap:RetrieveServiceContent": {
        "huge": {"kind": "typeName", "bytes": LONG}, "content": SESSION_MANAGER}}),
    ("references", {
        "soap:RetrieveServiceContent": {"huge": {"kind": "references", "bytes": 800000},
                                        "content": SESSION_MANAGER},
        "soap:RetrieveInternalContent": {"huge": {"kind": "references", "bytes": 800000},
                                         "content": INTERNAL},
        "soap:KopiSystemManagement": {
            "huge": {"kind": "references", "bytes": 800000, "typeName": LONG},
            "content": "<sessionId>s</sessionId>"}}),
    ("text", {"soap:PrepareToUpgrade": {"huge": {"kind": "text", "bytes": LONG}}}),
    ("cdata", {"soap:PrepareToUpgrade": {"huge": {"kind": "cdata", "bytes": LONG}}}),
    ("ignoredTag", {"soap:RetrieveServiceContent": {
        "huge": {"kind": "ignoredTag", "attributes": 1000, "attributeBytes": 16000,
                 "strings": 200000},
        "content": SESSION_MANAGER}}),
    ("commentAttributes", {"soap:RetrieveServiceContent": comment_attributes()}),
    ("commentFault", {"soap:Login": comment_attributes(fault=True)}),
    ("commentPing", {"soap:service": comment_attributes()}),
    ("chunks", {step: {"chunkBytes": 1, "padBytes": 16 * MIB}
                for step in ("soap:RetrieveServiceContent", "soap:Login",
                             "soap:RetrieveInternalContent", "soap:KopiSystemManagement")}),
    ("tinyElements", {"soap:RetrieveServiceContent": {
        "huge": {"kind": "tinyElements", "bytes": 4 * TINY_ITEMS}, "content": SESSION_MANAGER}}),
]
# Nine hosts of nine shapes at once (the pinged host is checked).
SHAPES.append(("mixed", [plan for name, plan in SHAPES if name not in ("clean", "commentPing")]))


class Control:
    """The simulated hosts' control socket."""

    def __init__(self, path):
        self.path = path

    def ask(self, request):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.connect(self.path)
            with sock.makefile("rwb") as stream:
                stream.write(json.dumps(request).encode() + b"\n")
                stream.flush()
                answer = json.loads(stream.readline())
        if not answer.get("ok"):
            raise RuntimeError("hostsim refused %s: %s" % (request, answer))
        return answer


def main(argv):
    arguments = argv[1:]
    known = [name for name, _ in SHAPES]
    build = os.path.join(TOP, "build")
    if arguments and arguments[0] not in known:
        build = arguments.pop(0)
    build = os.path.abspath(build)
    unknown = [name for name in arguments if name not in known]
    if unknown:
        print("hostileFleet.py: no shape %s (shapes: %s)" % (", ".join(unknown),
                                                              ", ".join(known)), file=sys.stderr)
        return 2
    tool = os.path.join(build, "trevalo")
    if not os.access(tool, os.X_OK):
        print("hostileFleet.py: %s not built" % tool, file=sys.stderr)
        return 1
    shapes = [(name, plan) for name, plan in SHAPES if not arguments or name in arguments]
    work = tempfile.mkdtemp(prefix="trevalo-hostile.")
    try:
        return bench(build, tool, shapes, work)
    finally:
        stop(work)


def prepare(build, work):
    """The database, the hosts and the tool's folders: (pg env, control,
    config folder, working folder, ids file)."""
    pg = start_database(work)
    config = make_config(work)
    timeout = int(os.environ.get("TREVALO_BENCH_TIMEOUT", "300"))
    with open(os.path.join(config, "qord.cfg"), "w", encoding="utf-8") as handle:
        handle.write("<ConfigRoot><log><directory>%s</directory><level>info</level>"
                     "<outputToConsole>false</outputToConsole></log>"
                     "<fundix><sysCommand><enable>false</enable></sysCommand>"
                     "<threadPool><TaskMin>%d</TaskMin><TaskMax>%d</TaskMax></threadPool>"
                     "</fundix><morvik><soapStubAdapter><blockingTimeoutSeconds>%d"
                     "</blockingTimeoutSeconds></soapStubAdapter></morvik></ConfigRoot>\n"
                     % (os.path.join(work, "log"), HOSTS, HOSTS, timeout))

    # The hosts' fault plans are set per shape through the control socket.
    setup = {"hosts": [{"name": name} for name in host_names()]}
    control = Control(start_hosts(work, setup, config, pg))
    folder = working_folder(build, work)
    ids = os.path.join(work, "ids.txt")
    with open(ids, "w", encoding="ascii") as handle:
        handle.write("".join("%d\n" % (100 + index) for index in range(HOSTS)))
    return pg, control, config, folder, ids


def host_names():
    """The clean host first, then the nine hostile ones."""
    return ["esx-clean"] + ["esx-hostile-%d" % index for index in range(1, HOSTS)]


def outcome_of(log, name):
    """What the host's result line says: "Done", the error's text with the
    lines that continue it ("--> "), or "none"."""
    failed = "Error from host %s: " % name
    if failed in log:
        lines = log[log.index(failed) + len(failed):].split("\n")
        return " ".join([lines[0]] + [line[4:] for line in itertools.takewhile(
            lambda line: line.startswith("--> "), lines[1:])]).strip()
    return "Done" if "Done with host %s." % name in log else "none"


def check(work, pg, config, folder, ids, tool, tag, address_space):
    """Runs check mode once; a dict of what it showed."""
    out = os.path.join(work, "out-" + tag)
    os.makedirs(out)
    log_path = os.path.join(work, "log", "Trevalo.log")
    if os.path.exists(log_path):
        os.unlink(log_path)
    command = [os.path.join(TOP, "testing/configDir/withConfigDir"), config, tool, "-x", "-i",
               ids, "-o", out, "-D", pg["TREVALO_PG_DSN"], "-U", pg["TREVALO_PG_USER"], "-P",
               pg["TREVALO_PG_PASSWORD"]]

    def limit():
        if address_space:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    give_up = float(os.environ.get("TREVALO_BENCH_GIVEUP", "1200"))
    start = time.monotonic()
    child = subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             preexec_fn=limit,
                             env=dict(os.environ, ODBCSYSINI=pg["ODBCSYSINI"],
                                      ODBCINI=pg["ODBCINI"]))
    killed = False
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() - start > give_up and not killed:
            os.kill(child.pid, signal.SIGKILL)
            killed = True
        time.sleep(0.1)
    child.returncode = os.waitstatus_to_exitcode(status)
    elapsed = time.monotonic() - start
    try:
        with open(log_path, encoding="utf-8", errors="replace") as handle:
            log = handle.read()
    except FileNotFoundError:
        log = ""
    names = host_names()
    done = [name for name in names if "Done with host %s." % name in log]
    failed = [name for name in names if "Error from host %s: " % name in log]
    outcomes = [outcome_of(log, name) for name in names[1:]]
    if os.WIFSIGNALED(status):
        shown = "signal %d" % os.WTERMSIG(status) + (" (given up)" if killed else "")
    else:
        shown = str(os.WEXITSTATUS(status))
    return {
        "rss": usage.ru_maxrss / 1024.0, "cpu": usage.ru_utime + usage.ru_stime,
        "elapsed": elapsed, "status": shown, "results": len(set(done) | set(failed)),
        "done": len(done), "panic": "Panic" in log, "outcomes": outcomes,
        "wanted": shown == "0" and len(set(done) | set(failed)) == HOSTS and names[0] in done,
    }


def bench(build, tool, shapes, work):
    pg, control, config, folder, ids = prepare(build, work)
    names = host_names()
    address_space = int(os.environ.get("TREVALO_BENCH_AS_MB", "2560")) * MIB
    print("hostileFleet: %s, %d hosts a run (9 of the shape, 1 clean), TaskMax %d; "
          "limited runs: RLIMIT_AS %d MB" % (tool, HOSTS, HOSTS, address_space // MIB))
    header = ("%-18s %9s %7s %-8s %7s %5s %8s | %9s %7s %-8s %7s %s"
              % ("shape", "peak MiB", "CPU s", "status", "results", "done", "sent MiB",
                 "peak MiB", "CPU s", "status", "results", "limited"))
    print(header)
    print("-" * len(header))
    all_wanted = True
    outcomes = []
    for shape, plan in shapes:
        figures = []
        for tag, limit in (("free", 0), ("limited", address_space)):
            for index, name in enumerate(names):
                faults = plan[index - 1] if isinstance(plan, list) else plan
                control.ask({"op": "setFaults", "host": name, "faults": faults if index else {}})
            sent = sum(control.ask({"op": "count", "host": name, "event": "soap:MiB"})["count"]
                       for name in names[1:])
            result = check(work, pg, config, folder, ids, tool, shape + "-" + tag, limit)
            result["sent"] = sum(
                control.ask({"op": "count", "host": name, "event": "soap:MiB"})["count"]
                for name in names[1:]) - sent
            figures.append(result)
            all_wanted = all_wanted and result["wanted"]
        free, limited = figures
        verdict = "as wanted" if limited["wanted"] else "NOT as wanted"
        if limited["panic"]:
            verdict += ", Panic"
        print("%-18s %9.0f %7.1f %-8s %4d/%d %5d %8d | %9.0f %7.1f %-8s %4d/%d %s%s"
              % (shape, free["rss"], free["cpu"], free["status"], free["results"], HOSTS,
                 free["done"], free["sent"], limited["rss"], limited["cpu"],
                 limited["status"], limited["results"], HOSTS, verdict,
                 "" if free["wanted"] else " (unlimited run NOT as wanted%s)"
                 % (", Panic" if free["panic"] else "")))
        sys.stdout.flush()
        # One line for a shape of nine alike hosts, nine for the mixed one.
        for outcome in free["outcomes"] if isinstance(plan, list) else free["outcomes"][:1]:
            outcomes.append((shape, outcome))
    print("\nWhat the hostile hosts' result lines say (the runs without a limit):")
    for shape, outcome in outcomes:
        # A peer's long value, quoted in the line, as its length.
        outcome = re.sub(r"x{20,}", lambda run: "x*%d" % len(run.group()), outcome)
        print("  %-18s %s" % (shape, outcome[:150] + ("..." if len(outcome) > 150 else "")))
    return 0 if all_wanted else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

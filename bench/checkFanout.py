#!/usr/bin/env python3
"""Check mode's fan-out over the thread pool, whole process.

Usage: bench/checkFanout.py [BUILD]

A throwaway testing/pg cluster holds 33 simulated hosts (testing/hostsim)
whose check agent takes 500 ms. The tool, with a thread pool of 8 task
threads, checks one host, then 32 hosts, in turns (TREVALO_BENCH_RUNS
times each, default 3), and the medians of their wall-clock times are
compared: 32 hosts on 8 threads should take at most 1.2 times ceil(32/8)
times what one host takes in the same run. Each run must report every
host clean. Prints the figures, the most checks that ran at once (the
simulated hosts count their agents running together) and the verdict;
exits 1 when the bound is missed or a run went wrong. BUILD holds the
trevalo program (default: build).

The tool starts no child processes, so the configuration leaves the child
reaper off: its loop is a work item that would hold one of the 8 task
threads for the whole run.
"""

import json
import math
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from simFleet import TOP, make_config, run, start_database, start_hosts, stop, working_folder

HOSTS = 32
THREADS = 8
AGENT_SECONDS = 0.5
BOUND = 1.2


def agents_at_once(control):
    """The most agents that ran at once since the last call, from the
    simulated hosts' control socket; the count starts over."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.connect(control)
        with sock.makefile("rwb") as stream:
            stream.write(json.dumps({"op": "agents", "reset": True}).encode() + b"\n")
            stream.flush()
            return json.loads(stream.readline())["peak"]


def main(argv):
    build = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(TOP, "build"))
    tool = os.path.join(build, "trevalo")
    if not os.access(tool, os.X_OK):
        print("checkFanout.py: %s not built" % tool, file=sys.stderr)
        return 1
    runs = int(os.environ.get("TREVALO_BENCH_RUNS", "3"))
    work = tempfile.mkdtemp(prefix="trevalo-fanout.")
    try:
        return bench(build, tool, runs, work)
    finally:
        stop(work)


def bench(build, tool, runs, work):
    pg = start_database(work)
    config = make_config(work)
    with open(os.path.join(config, "qord.cfg"), "w", encoding="utf-8") as handle:
        handle.write("<ConfigRoot><log><directory>%s</directory><level>info</level>"
                     "<outputToConsole>false</outputToConsole></log>"
                     "<fundix><sysCommand><enable>false</enable></sysCommand>"
                     "<threadPool><TaskMin>%d</TaskMin><TaskMax>%d</TaskMax>"
                     "</threadPool></fundix></ConfigRoot>\n"
                     % (os.path.join(work, "log"), THREADS, THREADS))

    setup = {"hosts": [{"name": "esx-%02d.bench.test" % index, "agentSeconds": AGENT_SECONDS}
                       for index in range(HOSTS + 1)]}
    control = start_hosts(work, setup, config, pg)
    # The tool's working folder: the report's texts and the agent.
    folder = working_folder(build, work)

    single = os.path.join(work, "single.txt")
    many = os.path.join(work, "many.txt")
    with open(single, "w", encoding="ascii") as handle:
        handle.write("100\n")
    with open(many, "w", encoding="ascii") as handle:
        handle.write("".join("%d\n" % (101 + index) for index in range(HOSTS)))

    def check(ids, count, turn):
        out = os.path.join(work, "out-%d-%d" % (count, turn))
        os.makedirs(out)
        agents_at_once(control)
        command = [os.path.join(TOP, "testing/configDir/withConfigDir"), config, tool, "-x",
                   "-i", ids, "-o", out, "-D", pg["TREVALO_PG_DSN"], "-U",
                   pg["TREVALO_PG_USER"], "-P", pg["TREVALO_PG_PASSWORD"]]
        start = time.monotonic()
        done = subprocess.run(command, cwd=folder, capture_output=True, check=False,
                              env=dict(os.environ, ODBCSYSINI=pg["ODBCSYSINI"],
                                       ODBCINI=pg["ODBCINI"]))
        elapsed = time.monotonic() - start
        at_once = agents_at_once(control)
        with open(os.path.join(work, "log", "Trevalo.log"), encoding="utf-8",
                  errors="replace") as handle:
            log = handle.read()
        failed = log.count("Error from host")
        os.unlink(os.path.join(work, "log", "Trevalo.log"))
        if done.returncode != 0 or failed or log.count("Done with host") != count:
            raise RuntimeError("a run over %d hosts went wrong (status %d, %d hosts failed); "
                               "the end of its log:\n%s"
                               % (count, done.returncode, failed, log[-3000:]))
        return elapsed, at_once

    singles, manies, at_once = [], [], []
    for turn in range(runs):
        singles.append(check(single, 1, turn)[0])
        elapsed, together = check(many, HOSTS, turn)
        manies.append(elapsed)
        at_once.append(together)
    one = statistics.median(singles)
    all_hosts = statistics.median(manies)
    bound = BOUND * math.ceil(HOSTS / THREADS) * one
    print("checkFanout: %d runs; one host %.3f s (median of %s)" % (
        runs, one, ", ".join("%.3f" % t for t in singles)))
    print("checkFanout: %d hosts on %d threads %.3f s (median of %s)" % (
        HOSTS, THREADS, all_hosts, ", ".join("%.3f" % t for t in manies)))
    print("checkFanout: bound %.1f x ceil(%d/%d) x one host = %.3f s; ratio to one host %.2f "
          "with at most %d checks at once (per run: %s): %s"
          % (BOUND, HOSTS, THREADS, bound, all_hosts / one, max(at_once),
             ", ".join("%d" % n for n in at_once), "within" if all_hosts <= bound else "MISSED"))
    return 0 if all_hosts <= bound else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

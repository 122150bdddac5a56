"""What the whole-process benchmarks of check mode share: a throwaway
testing/pg cluster with the sample database, the tool's configuration
folder with a server key, simulated hosts (testing/hostsim) entered in the
database, and the tool's working folder. Python 3 standard library only.
"""

import json
import os
import shutil
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def read_env(path):
    """The variables an env file of testing/pg or testing/hostsim exports."""
    values = {}
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            if line.startswith("export "):
                name, _, value = line[len("export "):].strip().partition("=")
                values[name] = value.strip("'")
    return values


def start_database(work):
    """A cluster in work/pg with the sample database: its env."""
    run([os.path.join(TOP, "testing/pg/start"), os.path.join(work, "pg"),
         os.path.join(TOP, "testing/pg/schema/hosts.sql")], capture_output=True)
    return read_env(os.path.join(work, "pg", "env"))


def make_config(work):
    """The tool's configuration folder work/config with a server key and
    certificate under ssl/, and work/log: the folder (qord.cfg is the
    caller's)."""
    config = os.path.join(work, "config")
    os.makedirs(os.path.join(config, "ssl"))
    os.makedirs(os.path.join(work, "log"))
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=trevalo-bench", "-keyout", os.path.join(config, "ssl", "rui.key"), "-out",
         os.path.join(config, "ssl", "rui.crt")], capture_output=True)
    return config


def start_hosts(work, setup, config, pg):
    """The simulated hosts of setup in work/hosts, entered in the database
    with passwords the server key protects: the path of their control
    socket."""
    with open(os.path.join(work, "setup.json"), "w", encoding="utf-8") as handle:
        json.dump(setup, handle)
    run([os.path.join(TOP, "testing/hostsim/start"), os.path.join(work, "hosts"),
         os.path.join(work, "setup.json")], capture_output=True,
        env=dict(os.environ, HOSTSIM_OWNER_PID=str(os.getpid())))
    rows = subprocess.run([sys.executable, os.path.join(TOP, "testing/pg/simHosts.py"),
                           os.path.join(work, "hosts"), os.path.join(config, "ssl", "rui.crt")],
                          check=True, capture_output=True, text=True).stdout
    run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", pg["TREVALO_PG_HOST"], "-p",
         pg["TREVALO_PG_PORT"], "-U", pg["TREVALO_PG_USER"], "-d", pg["TREVALO_PG_DATABASE"]],
        input=rows, text=True, capture_output=True,
        env=dict(os.environ, PGPASSWORD=pg["TREVALO_PG_PASSWORD"]))
    return read_env(os.path.join(work, "hosts", "env"))["HOSTSIM_CONTROL"]


def working_folder(build, work):
    """The tool's working folder work/work: the report's texts from build
    and the stand-in agent with its signature."""
    folder = os.path.join(work, "work")
    os.makedirs(folder)
    for name in ("locale", "Tamsic-sondrel-report-template.css",
                 "Tamsic-sondrel-host-report-template.css"):
        source = os.path.join(build, name)
        (shutil.copytree if os.path.isdir(source) else shutil.copy)(
            source, os.path.join(folder, name))
    shutil.copy(os.path.join(TOP, "testing/hostsim/sondrelAgent.py"),
                os.path.join(folder, "tamsic-sondrel"))
    shutil.copy(os.path.join(TOP, "testing/hostsim/sondrelAgent.sig"),
                os.path.join(folder, "tamsic-sondrel.sig"))
    return folder


def stop(work):
    """Stops what start_hosts and start_database started in work and removes
    work."""
    subprocess.run([os.path.join(TOP, "testing/hostsim/stop"), os.path.join(work, "hosts")],
                   check=False, capture_output=True)
    subprocess.run([os.path.join(TOP, "testing/pg/stop"), os.path.join(work, "pg")],
                   check=False, capture_output=True)
    shutil.rmtree(work, ignore_errors=True)

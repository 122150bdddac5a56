#!/usr/bin/env bash
# bench/listMode.sh [BUILD]
#
# List mode, whole process, beside psql: a throwaway testing/pg cluster is
# filled with 1k, 10k and 100k generated hosts (shaped like the sample
# hosts: names, DNS names and addresses of their own, the empty stored
# password form, a SHA-1 thumbprint text, a product name and both ports);
# for each size `trevalo -q` and `psql -c "\copy (the host query) to FILE"`
# run in turns, several times each, and the medians of their wall-clock
# times and peak resident memory are compared (ratio = tool / psql). Before
# the timed runs the tool's host list is checked byte for byte against the
# one psql gives (testing/pg/hostlist).
#
# A third program runs in the same turns: bench/odbcFloor, the least an ODBC
# client can do for the list (one login, the same cursor and bound rowsets,
# no records kept). Its ratio, printed first, is the floor that the database
# road itself sets under the tool's ratio.
#
# BUILD is the build folder holding the trevalo program (default: build).
# TREVALO_BENCH_RUNS sets the runs of each per size (default 7),
# TREVALO_BENCH_SIZES the sizes (default "1000 10000 100000").
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
runs=${TREVALO_BENCH_RUNS:-7}
read -r -a sizes <<<"${TREVALO_BENCH_SIZES:-1000 10000 100000}"
[ -x "$build/trevalo" ] || { echo "listMode.sh: $build/trevalo not built" >&2; exit 1; }
[ -x "$build/bench/odbcFloor" ] || { echo "listMode.sh: $build/bench/odbcFloor not built" >&2; exit 1; }

work=$(mktemp -d /tmp/trevalo-listmode.XXXXXX)
cleanup() {
   "$top/testing/pg/stop" "$work/pg" >/dev/null 2>&1 || true
   rm -rf -- "$work"
}
trap cleanup EXIT

"$top/testing/pg/start" "$work/pg" "$top/testing/pg/schema/hosts.sql" >/dev/null
# shellcheck disable=SC1091
. "$work/pg/env"

# The tool's configuration folder, as the demo makes it: the server key and
# certificate, and a log in the work folder at the default level.
mkdir -p "$work/config/ssl" "$work/log" "$work/out"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=trevalo-bench \
   -keyout "$work/config/ssl/rui.key" -out "$work/config/ssl/rui.crt" >/dev/null 2>&1
cat >"$work/config/qord.cfg" <<CFG
<ConfigRoot>
  <log>
    <directory>$work/log</directory>
    <outputToConsole>false</outputToConsole>
  </log>
</ConfigRoot>
CFG

psql_as_user() {
   PGPASSWORD=$TREVALO_PG_PASSWORD psql -X -q -v ON_ERROR_STOP=1 -h "$TREVALO_PG_HOST" \
      -p "$TREVALO_PG_PORT" -U "$TREVALO_PG_USER" -d "$TREVALO_PG_DATABASE" "$@"
}

query="SELECT HOST.ID, ENTITY.NAME, DNS_NAME, IP_ADDRESS, USER_NAME, PASSWORD, EXPECTED_SSL_THUMBPRINT, HOST.PRODUCT_FULLNAME, ENTITY.TYPE_ID, ENTITY.PARENT_ID, SOAP_PORT, AUTHD_PORT, parentEnt.NAME AS PARENT_NAME, parentEnt.TYPE_ID AS PARENT_TYPE_ID,parentEnt.PARENT_ID AS PARENT_PARENT_ID FROM QOR_HOST host, QOR_ENTITY entity, QOR_ENTITY parentEnt WHERE host.id=entity.id AND entity.parent_id = parentEnt.id"

echo "listMode.sh: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $runs runs each"
for size in "${sizes[@]}"; do
   psql_as_user >/dev/null <<SQL
DELETE FROM QOR_HOST;
DELETE FROM QOR_ENTITY WHERE ID >= 10;
INSERT INTO QOR_ENTITY (ID, NAME, TYPE_ID, PARENT_ID)
   SELECT 10 + i, format('host-%s.lab.test', lpad(i::text, 6, '0')), 4,
          CASE WHEN i % 10 = 0 THEN 2 ELSE 3 END
   FROM generate_series(1, $size) AS i;
INSERT INTO QOR_HOST (ID, DNS_NAME, IP_ADDRESS, USER_NAME, PASSWORD, EXPECTED_SSL_THUMBPRINT,
                      PRODUCT_FULLNAME, SOAP_PORT, AUTHD_PORT)
   SELECT 10 + i, format('host-%s.lab.test', lpad(i::text, 6, '0')),
          format('10.%s.%s.%s', (i >> 16) & 255, (i >> 8) & 255, i & 255), 'root', '',
          upper(regexp_replace(substr(md5(i::text) || md5((i + 1)::text), 1, 40),
                               '(..)(?!$)', '\1:', 'g')),
          'Tamsic Host 6.7.0 build-1000010', 443, 902
   FROM generate_series(1, $size) AS i;
VACUUM ANALYZE QOR_ENTITY;
VACUUM ANALYZE QOR_HOST;
SQL

   # Inside one private mount namespace for all runs, so that the wrapper
   # that mounts the configuration folder is timed for neither side.
   "$top/testing/configDir/withConfigDir" "$work/config" python3 - "$build" "$work" "$size" \
      "$runs" "$query" "$top/testing/pg/hostlist" <<'PY'
import os, statistics, subprocess, sys, time

build, work, size, runs, query, hostlist = sys.argv[1:7]
size, runs = int(size), int(runs)
env = dict(os.environ)
tool_out = os.path.join(work, "out", "hosts.txt")
psql_out = os.path.join(work, "out", "copy.txt")
tool = ["./trevalo", "-q", "-o", tool_out, "-D", env["TREVALO_PG_DSN"],
        "-U", env["TREVALO_PG_USER"], "-P", env["TREVALO_PG_PASSWORD"]]
psql_env = dict(env, PGPASSWORD=env["TREVALO_PG_PASSWORD"])
floor_out = os.path.join(work, "out", "floor.txt")
floor = [os.path.join(build, "bench", "odbcFloor"), env["TREVALO_PG_DSN"],
         env["TREVALO_PG_USER"], query, floor_out]
floor_env = dict(env, TREVALO_FLOOR_PASSWORD=env["TREVALO_PG_PASSWORD"])
peer = ["psql", "-X", "-q", "-h", env["TREVALO_PG_HOST"], "-p", env["TREVALO_PG_PORT"],
        "-U", env["TREVALO_PG_USER"], "-d", env["TREVALO_PG_DATABASE"],
        "-c", "\\copy (" + query + ") to '" + psql_out + "'"]

def measure(argv, environment):
    """Wall-clock seconds and peak resident memory (KiB) of one process."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=build, env=environment,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("%s ended with status %d" % (argv[0], child.returncode))
    return elapsed, usage.ru_maxrss

# The tool's list against psql's, byte for byte, before anything is timed.
measure(tool, env)
expected = subprocess.run([hostlist, os.path.join(work, "pg")], check=True,
                          stdout=subprocess.PIPE).stdout
with open(tool_out, "rb") as written:
    if written.read() != expected:
        sys.exit("the tool's host list differs from psql's for %d hosts" % size)
measure(floor, floor_env)
with open(floor_out, "rb") as written:
    if written.read() != expected:
        sys.exit("the floor client's host list differs from psql's for %d hosts" % size)

ours, theirs, floors = [], [], []
for _ in range(runs):
    ours.append(measure(tool, env))
    theirs.append(measure(peer, psql_env))
    floors.append(measure(floor, floor_env))
t_ours = statistics.median(t for t, _ in ours)
t_theirs = statistics.median(t for t, _ in theirs)
m_ours = statistics.median(m for _, m in ours) / 1024
m_theirs = statistics.median(m for _, m in theirs) / 1024
t_floor = statistics.median(t for t, _ in floors)
print("%6d hosts: floor (bare ODBC client) %.3f s / %.3f s = %.2f"
      % (size, t_floor, t_theirs, t_floor / t_theirs))
print("%6d hosts: time %.3f s / %.3f s = %.2f; peak memory %.1f MiB / %.1f MiB = %.2f"
      % (size, t_ours, t_theirs, t_ours / t_theirs, m_ours, m_theirs, m_ours / m_theirs))
PY
done

# Shared by the testing/pg scripts: paths of a fixture folder, the user the
# server runs as, and how a cluster is found and stopped.
# shellcheck shell=bash

pg_script=${pg_script:-testing/pg}

die() {
   echo "$pg_script: $*" >&2
   exit 1
}

# The folder of a cluster and what lies in it.
#   .trevalo-pg   marks the folder as ours (nothing else is ever deleted) and
#                 is the lock that serialises start and stop
#   data          the cluster (a link into /tmp when the server's user cannot
#                 reach the folder itself)
#   env, odbc.ini, odbcinst.ini, server.log
pg_paths() {
   pg_dir=$1
   pg_marker=$pg_dir/.trevalo-pg
   pg_data=$pg_dir/data
   pg_env=$pg_dir/env
}

# Serialises start and stop on one folder. The descriptor is closed for the
# server (see pg_start_server) so the lock ends with the script.
pg_lock() {
   exec 9>>"$pg_marker" || die "cannot open $pg_marker"
   flock 9 || die "cannot lock $pg_marker"
}

# PostgreSQL refuses to run as root: then the server runs as "postgres".
pg_owner() {
   if [ "$(id -u)" -eq 0 ]; then
      getent passwd postgres >/dev/null ||
         die "there is no \"postgres\" user to run the server as (install the postgresql package: scripts/install-deps)"
      pg_owner_name=postgres
   else
      pg_owner_name=$(id -un)
   fi
}

as_owner() {
   if [ "$pg_owner_name" = "$(id -un)" ]; then
      "$@"
   else
      setpriv --reuid="$pg_owner_name" --regid="$pg_owner_name" --init-groups -- "$@"
   fi
}

# The server programs: PostgreSQL 15 where installed, else the newest there is.
pg_find_bindir() {
   local d
   for d in /usr/lib/postgresql/15/bin $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
      if [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ]; then
         pg_bindir=$d
         return
      fi
   done
   if command -v initdb >/dev/null && command -v pg_ctl >/dev/null; then
      pg_bindir=$(dirname "$(command -v initdb)")
      return
   fi
   die "PostgreSQL server programs (initdb, pg_ctl) not found (install the postgresql package: scripts/install-deps)"
}

# True while the process lives; a zombie counts as gone.
pg_alive() {
   local state
   [ -r "/proc/$1/stat" ] || return 1
   state=$(sed -e 's/^.*) //' -e 's/ .*//' "/proc/$1/stat" 2>/dev/null) || return 1
   [ -n "$state" ] && [ "$state" != Z ]
}

# The running server of this folder's cluster, by the cluster's pid file. A
# pid is trusted only when that process works in this very data directory,
# so a stale file never makes us signal a stranger.
pg_server_pid() {
   local pid real
   [ -f "$pg_data/postmaster.pid" ] || return 1
   pid=$(head -n 1 "$pg_data/postmaster.pid" 2>/dev/null)
   [[ "$pid" =~ ^[1-9][0-9]*$ ]] || return 1
   pg_alive "$pid" || return 1
   real=$(readlink -f "$pg_data") || return 1
   [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$real" ] || return 1
   echo "$pid"
}

# Stops the server: fast shutdown, then immediate, then kill.
pg_stop_server() {
   local pid signal tries
   pid=$(pg_server_pid) || return 0
   for signal in INT QUIT KILL; do
      kill -s "$signal" "$pid" 2>/dev/null || true
      for ((tries = 0; tries < 300; tries++)); do
         pg_alive "$pid" || return 0
         sleep 0.1
      done
      echo "$pg_script: the server (pid $pid) did not stop on SIG$signal" >&2
   done
   pg_alive "$pid" && die "cannot stop the server (pid $pid)"
   return 0
}

# The data directory lives in /tmp when the folder is out of the server
# user's reach; only such a folder of ours is removed.
pg_remove_data() {
   local target root
   if [ -L "$pg_data" ]; then
      target=$(readlink "$pg_data")
      root=$(dirname "$target")
      if [[ "$root" =~ ^/tmp/trevalo-pg\.[A-Za-z0-9]+$ ]] && [ -f "$root/.trevalo-pg" ]; then
         rm -rf -- "$root"
      fi
      rm -f -- "$pg_data"
   elif [ -e "$pg_data" ]; then
      rm -rf -- "$pg_data"
   fi
}

# Stops a cluster of this folder and removes what start made, keeping the
# server's log for a look afterwards.
pg_teardown() {
   rm -f -- "$pg_env" "$pg_env.new" "$pg_dir/odbc.ini" "$pg_dir/odbcinst.ini"
   pg_stop_server
   if [ -f "$pg_data/server.log" ]; then
      cp -- "$pg_data/server.log" "$pg_dir/server.log" 2>/dev/null || true
   fi
   pg_remove_data
}

# Reads DIR/env into the pg_* variables the helper scripts use.
pg_read_env() {
   [ -f "$pg_env" ] || die "$pg_env not found: start the cluster first (testing/pg/start $pg_dir)"
   # shellcheck disable=SC1090
   . "$pg_env"
   for v in TREVALO_PG_DSN TREVALO_PG_USER TREVALO_PG_PASSWORD TREVALO_PG_HOST TREVALO_PG_PORT TREVALO_PG_DATABASE ODBCSYSINI ODBCINI; do
      [ -n "${!v:-}" ] || die "$pg_env lacks $v"
   done
}

# psql as the fixture's database user; the password travels in the
# environment of psql alone, never on a command line.
pg_psql() {
   PGPASSWORD=$TREVALO_PG_PASSWORD PGCONNECT_TIMEOUT=10 PGCLIENTENCODING=UTF8 psql -X -q -v ON_ERROR_STOP=1 \
      -h "$TREVALO_PG_HOST" -p "$TREVALO_PG_PORT" -U "$TREVALO_PG_USER" -d "$TREVALO_PG_DATABASE" "$@"
}

#!/usr/bin/env bash
# Private database servers for the tests: a Firebird 3 SuperServer on 127.0.0.1:3050 ("Local")
# and a PostgreSQL 15 server on 127.0.0.1:5432 ("Estadual"), inside a network namespace of their
# own, so they never meet the machine's own servers on those ports and two test runs can go side
# by side. Whatever talks to them runs in that namespace too: `test-servers.sh run COMMAND`.
# PostgreSQL's socket is in a folder of the run's own (POSTGRESQL_SOCKET_DIR in the env file),
# not in /var/run/postgresql. Run as root. Nothing outside the state folder, the data folder and
# the namespace is changed.
#
#   test-servers.sh start             fresh data and namespace, both servers, writes the env file
#   test-servers.sh stop              both servers stopped, data and namespace removed
#   test-servers.sh start SERVER      starts one server again on its existing data
#   test-servers.sh start firebird legacy   ... the Firebird server set up as an old server
#                                     would be (see below); plain "start firebird" undoes it
#   test-servers.sh start postgresql LOCALE [ENVIRONMENT]   ... the PostgreSQL server answering
#                                     in the language of LOCALE (its lc_messages, such as
#                                     de_DE.UTF-8), run in the locale ENVIRONMENT (by default
#                                     LOCALE; C for an environment that names none); plain
#                                     "start postgresql" undoes it
#   test-servers.sh stop SERVER       stops one server, keeps its data
#   test-servers.sh run COMMAND [ARGUMENT...]   runs a command in the servers' namespace
#   test-servers.sh status
# SERVER is firebird or postgresql.
#
# The state folder is $LUMEDA_TEST_SERVERS_DIR (default build/test-servers). It holds "env",
# KEY=VALUE lines the tests read, "data", the path of the servers' data folder, and "netns", the
# name of the network namespace. The data folder lives under /tmp so that the users firebird and
# postgres can reach it wherever the checkout is.
#
# What the servers hold:
#   Firebird: the database file LUMEDALOCAL.FDB (character set WIN1252), reached through the
#     alias C:\inetpub\wwwroot\lumeda_local\banco\LUMEDALOCAL.DAT; user SYSDBA, with the
#     same password for the Srp and the legacy authentication. Set up as Firebird 3 is by
#     default, it takes Srp only and requires the wire encrypted; set up "legacy", as a
#     Firebird 2 server or one configured for old clients, the legacy authentication only,
#     with the wire not encrypted.
#   PostgreSQL: role lumedaweb; databases pop11 and pop68 with schema dblumeda, owned by
#     lumedaweb; pop27 without that schema; superuser lumeda_admin for checks on the server.
#   PostgreSQL logs to the file that the env file names as POSTGRESQL_LOG. The locales that
#     "start postgresql LOCALE" needs are made in the data folder, not in the machine's own.
#   Both: table TB_CONFIGURACAO_MICRO (ID, NU_VERSAO, NU_VERSAO_PATCH) with one row
#     (1, '3.1', '3100').
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
script="$root/scripts/$(basename "$0")"
state=${LUMEDA_TEST_SERVERS_DIR:-$root/build/test-servers}

# Test passwords: every character that breaks a naive connection string.
local_password="Fb; senha?'local \\ 1"
estadual_password="Pg; senha?'estadual \\ 2"
admin_user=lumeda_admin
admin_password=admin-test-3
local_alias='C:\inetpub\wwwroot\lumeda_local\banco\LUMEDALOCAL.DAT'

pg_bin=/usr/lib/postgresql/15/bin
fb_lib=/usr/lib/x86_64-linux-gnu/firebird/3.0
firebird_port=3050
postgresql_port=5432

die() {
    echo "test-servers: $*" >&2
    exit 1
}

data_dir() {
    [ -f "$state/data" ] || return 1
    cat "$state/data"
}

netns_name() {
    [ -f "$state/netns" ] || return 1
    cat "$state/netns"
}

# in_netns COMMAND...: runs the command in the servers' network namespace.
in_netns() {
    local ns
    ns=$(netns_name) || die "no network namespace: run '$0 start' first"
    ip netns exec "$ns" "$@"
}

# A new namespace whose loopback is up; its name follows the data folder's.
create_netns() {
    local data=$1 ns
    ns="lumeda-${data##*.}"
    ip netns add "$ns" || die "cannot create the network namespace $ns (ip netns add)"
    ip -n "$ns" link set lo up
    echo "$ns" >"$state/netns"
}

delete_netns() {
    local ns
    ns=$(netns_name) || return 0
    ip netns delete "$ns" 2>/dev/null || true
    rm -f "$state/netns"
}

pg_socket_dir() {
    echo "$1/postgresql/socket"
}

# A listening socket on the port in the namespace (left by a server that did not end).
check_port_free() {
    local port=$1 what=$2 holders
    holders=$(in_netns ss -Htlnp "sport = :$port" 2>/dev/null || true)
    if [ -n "$holders" ]; then
        die "port $port, needed for the $what test server, is already in use in its namespace:
$holders"
    fi
}

# pid_of FILE COMM: the pid in FILE when that process still runs the named program.
pid_of() {
    local file=$1 comm=$2 pid
    [ -f "$file" ] || return 1
    pid=$(head -n1 "$file")
    [ -n "$pid" ] && [ -r "/proc/$pid/comm" ] || return 1
    [ "$(cat "/proc/$pid/comm")" = "$comm" ] || return 1
    echo "$pid"
}

# Sends the signal, waits up to 10 s for the process to end, then kills it.
end_process() {
    local pid=$1 signal=$2 i
    kill "-$signal" "$pid" 2>/dev/null || return 0
    for i in $(seq 100); do
        [ -d "/proc/$pid" ] || return 0
        sleep 0.1
    done
    echo "test-servers: process $pid ignored SIG$signal; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
    for i in $(seq 50); do
        [ -d "/proc/$pid" ] || return 0
        sleep 0.1
    done
    die "process $pid does not end"
}

# --- Firebird ------------------------------------------------------------------------------

firebird_env() {
    local data=$1
    export FIREBIRD="$data/firebird/root" FIREBIRD_LOCK="$data/firebird/lock"
}

# firebird_conf DATA current|legacy: the server's configuration, as Firebird 3 has it or as an
# old server would.
firebird_conf() {
    local fb="$1/firebird" authentication
    case $2 in
    current) authentication="AuthServer = Srp
WireCrypt = Required" ;;
    legacy) authentication="AuthServer = Legacy_Auth
WireCrypt = Disabled" ;;
    *) die "no such Firebird set-up: $2 (current or legacy)" ;;
    esac
    cat <<EOF
RemoteBindAddress = 127.0.0.1
RemoteServicePort = $firebird_port
ServerMode = Super
SecurityDatabase = $fb/db/security3.fdb
$authentication
UserManager = Srp, Legacy_UserManager
UdfAccess = None
EOF
}

init_firebird() {
    local data=$1 fb="$1/firebird"
    mkdir -p "$fb/root/intl" "$fb/db" "$fb/lock"
    cp /etc/firebird/3.0/plugins.conf "$fb/root/"
    ln -s "$fb_lib/firebird.msg" "$fb/root/firebird.msg"
    cp /etc/firebird/3.0/fbintl.conf "$fb/root/intl/fbintl.conf"
    # A symlink is not enough: the server looks for its own copy below its root.
    cp "$fb_lib/intl/libfbintl.so" "$fb/root/intl/libfbintl.so"
    printf '%s = %s\n' "$local_alias" "$fb/db/LUMEDALOCAL.FDB" >"$fb/root/databases.conf"

    firebird_conf "$data" current >"$fb/root/firebird.conf"
    firebird_env "$data"
    local sql_password=${local_password//\'/\'\'}
    # Embedded access, before the server holds the files.
    isql-fb -q -b -user SYSDBA >/dev/null <<EOF
create database '$fb/db/security3.fdb';
create or alter user SYSDBA password '$sql_password' using plugin Srp;
input '/usr/share/firebird/3.0/security.sql';
create or alter user SYSDBA password '$sql_password' using plugin Legacy_UserManager;
commit;
EOF
    isql-fb -q -b -user SYSDBA >/dev/null <<EOF
create database '$fb/db/LUMEDALOCAL.FDB' default character set WIN1252;
create table TB_CONFIGURACAO_MICRO (
    ID integer not null primary key,
    NU_VERSAO varchar(20),
    NU_VERSAO_PATCH varchar(20));
insert into TB_CONFIGURACAO_MICRO values (1, '3.1', '3100');
commit;
EOF
    chown -R firebird:firebird "$fb/db" "$fb/lock"
}

# start_firebird DATA [current|legacy]: with a set-up named, a server that runs with another
# is restarted with that one.
start_firebird() {
    local data=$1 fb="$1/firebird" i conf
    if [ -n "${2:-}" ]; then
        conf=$(firebird_conf "$data" "$2")
        if [ "$conf" != "$(cat "$fb/root/firebird.conf")" ]; then
            stop_firebird "$data"
            echo "$conf" >"$fb/root/firebird.conf"
        fi
    fi
    if pid_of "$fb/pid" firebird >/dev/null; then
        return 0
    fi
    check_port_free $firebird_port Firebird
    firebird_env "$data"
    # Its own session, so that ending a test run's process group leaves the server alone.
    in_netns setsid bash -c 'echo $$ >"$1"; exec setpriv --reuid=firebird --regid=firebird --init-groups /usr/sbin/firebird' \
        _ "$fb/pid" </dev/null >>"$data/firebird.log" 2>&1 &
    for i in $(seq 100); do
        if echo 'select 1 from rdb$database;' |
            in_netns env ISC_USER=SYSDBA ISC_PASSWORD="$local_password" \
                isql-fb -q -b "127.0.0.1:$local_alias" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.2
    done
    tail -n 20 "$data/firebird.log" /var/log/firebird/firebird3.0.log >&2 2>/dev/null || true
    die "the Firebird server did not accept a connection within 20 s"
}

stop_firebird() {
    local data=$1 pid
    if pid=$(pid_of "$data/firebird/pid" firebird); then
        end_process "$pid" TERM
    fi
    rm -f "$data/firebird/pid"
}

# --- PostgreSQL ----------------------------------------------------------------------------

as_postgres() {
    runuser -u postgres -- "$@"
}

# pg_admin_sql DATA PSQL-ARGUMENT...
pg_admin_sql() {
    local data=$1
    shift
    as_postgres env ESTADUAL_PASSWORD="$estadual_password" ADMIN_PASSWORD="$admin_password" \
        psql -X -q -v ON_ERROR_STOP=1 -h "$(pg_socket_dir "$data")" -p $postgresql_port \
        -U postgres "$@"
}

init_postgresql() {
    local data=$1 pg="$1/postgresql"
    mkdir -p "$pg" "$(pg_socket_dir "$data")"
    chown postgres:postgres "$pg" "$(pg_socket_dir "$data")"
    chmod 700 "$pg"
    as_postgres "$pg_bin/initdb" -D "$pg/data" -U postgres -E UTF8 --locale=C.UTF-8 \
        --auth-local=peer --auth-host=scram-sha-256 >"$data/postgresql-init.log"
    cat >>"$pg/data/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
port = $postgresql_port
unix_socket_directories = '$(pg_socket_dir "$data")'
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
    cat >"$pg/data/pg_hba.conf" <<EOF
local all postgres peer
local all all scram-sha-256
host all all 127.0.0.1/32 scram-sha-256
EOF
}

fill_postgresql() {
    local data=$1
    pg_admin_sql "$data" -d postgres <<'EOF'
\getenv estadual_password ESTADUAL_PASSWORD
\getenv admin_password ADMIN_PASSWORD
create role lumedaweb login password :'estadual_password';
create role lumeda_admin login superuser password :'admin_password';
create database pop11 owner lumedaweb;
create database pop68 owner lumedaweb;
create database pop27 owner lumedaweb;
EOF
    local db
    for db in pop11 pop68; do
        pg_admin_sql "$data" -d $db <<'EOF'
create schema dblumeda authorization lumedaweb;
set role lumedaweb;
create table dblumeda.TB_CONFIGURACAO_MICRO (
    ID integer not null primary key,
    NU_VERSAO varchar(20),
    NU_VERSAO_PATCH varchar(20));
insert into dblumeda.TB_CONFIGURACAO_MICRO values (1, '3.1', '3100');
EOF
    done
}

# make_locale DATA NAME: the locale NAME (such as de_DE.UTF-8 or de_DE, as locale -a names
# them) in the data folder's own locale folder, made once.
make_locale() {
    local folder=$1/locale name=$2 charmap
    [ "$name" != C ] && [ ! -d "$folder/$name" ] || return 0
    charmap=$(awk -v name="$name" '$1 == name {print $2}' /usr/share/i18n/SUPPORTED)
    [ -n "$charmap" ] || die "no such locale: $name (see /usr/share/i18n/SUPPORTED)"
    mkdir -p "$folder"
    localedef -i "${name%%.*}" -f "$charmap" "$folder/$name" ||
        die "cannot make the locale $name"
}

# start_postgresql DATA [LOCALE [ENVIRONMENT]]: with a locale named, the server answers in its
# language and runs in the locale ENVIRONMENT (LOCALE unless named), as a server set up in that
# language would; a server that runs otherwise is restarted.
start_postgresql() {
    local data=$1 pg="$1/postgresql" language=${2:-} environment=${3:-${2:-}}
    local setting="$language $environment" options=() server_env=()
    if as_postgres "$pg_bin/pg_ctl" status -D "$pg/data" >/dev/null 2>&1; then
        [ "$(cat "$pg/language" 2>/dev/null)" != "$setting" ] || return 0
        stop_postgresql "$data"
    fi
    check_port_free $postgresql_port PostgreSQL
    if [ -n "$language" ]; then
        make_locale "$data" "$language"
        make_locale "$data" "$environment"
        # A failed login is reported before the session's own settings are read: only the
        # server's lc_messages decides its language.
        options=(-o "-c lc_messages=$language")
        server_env=(env -u LANGUAGE LOCPATH="$data/locale" LC_ALL="$environment")
    fi
    echo "$setting" >"$pg/language"
    touch "$data/postgresql.log"
    chown postgres:postgres "$data/postgresql.log"
    # pg_ctl puts the server in a session of its own.
    if ! in_netns "${server_env[@]}" runuser -u postgres -- "$pg_bin/pg_ctl" start -w -t 30 \
        -D "$pg/data" -l "$data/postgresql.log" "${options[@]}" >/dev/null; then
        tail -n 20 "$data/postgresql.log" >&2 || true
        die "the PostgreSQL server did not start"
    fi
}

stop_postgresql() {
    local data=$1 pid
    # SIGINT is the fast shutdown: it does not wait for connected clients.
    if pid=$(pid_of "$data/postgresql/data/postmaster.pid" postgres); then
        end_process "$pid" INT
    fi
}

# --- Commands ------------------------------------------------------------------------------

write_env() {
    local data=$1
    {
        echo "LUMEDA_TEST_SERVERS_SCRIPT=$script"
        echo "LOCAL_PASSWORD=$local_password"
        echo "ESTADUAL_PASSWORD=$estadual_password"
        echo "PG_ADMIN_USER=$admin_user"
        echo "PG_ADMIN_PASSWORD=$admin_password"
        echo "FIREBIRD_DATABASE_FILE=$data/firebird/db/LUMEDALOCAL.FDB"
        echo "FIREBIRD_DATABASES_CONF=$data/firebird/root/databases.conf"
        echo "POSTGRESQL_LOG=$data/postgresql.log"
        echo "POSTGRESQL_SOCKET_DIR=$(pg_socket_dir "$data")"
        echo "LUMEDA_TEST_NETNS=$(netns_name)"
    } >"$state/env"
    chmod 600 "$state/env"
}

start_all() {
    stop_all
    mkdir -p "$state"
    local data
    data=$(mktemp -d "${TMPDIR:-/tmp}/lumeda-test-servers.XXXXXX")
    chmod 755 "$data"
    echo "$data" >"$state/data"
    create_netns "$data"
    init_firebird "$data"
    init_postgresql "$data"
    start_firebird "$data"
    start_postgresql "$data"
    fill_postgresql "$data"
    write_env "$data"
    echo "test-servers: Firebird on 127.0.0.1:$firebird_port, PostgreSQL on" \
        "127.0.0.1:$postgresql_port, in the network namespace $(netns_name)"
}

stop_all() {
    local data
    if data=$(data_dir) && [ -d "$data" ]; then
        stop_firebird "$data"
        stop_postgresql "$data"
        rm -rf "$data"
    fi
    delete_netns
    rm -f "$state/data" "$state/env"
}

status() {
    local data
    if ! data=$(data_dir); then
        echo "not started"
        return 0
    fi
    if pid_of "$data/firebird/pid" firebird >/dev/null; then
        echo "firebird: running"
    else
        echo "firebird: stopped"
    fi
    if pid_of "$data/postgresql/data/postmaster.pid" postgres >/dev/null; then
        echo "postgresql: running"
    else
        echo "postgresql: stopped"
    fi
}

[ "$(id -u)" -eq 0 ] || die "run as root: the servers run as the users firebird and postgres"

command=${1:-}
server=${2:-}
case "$command:$server" in
start:) start_all ;;
stop:) stop_all ;;
status:) status ;;
run:*)
    shift
    [ $# -gt 0 ] || die "usage: $0 run COMMAND [ARGUMENT...]"
    in_netns "$@"
    ;;
start:firebird)
    data=$(data_dir) || die "the servers were never started: run '$0 start' first"
    start_firebird "$data" "${3:-current}"
    ;;
start:postgresql)
    data=$(data_dir) || die "the servers were never started: run '$0 start' first"
    start_postgresql "$data" "${3:-}" "${4:-}"
    ;;
stop:firebird | stop:postgresql)
    data=$(data_dir) || die "the servers were never started: run '$0 start' first"
    "${command}_${server}" "$data"
    ;;
*)
    echo "usage: $0 start|stop|status [firebird [legacy]|postgresql [LOCALE [ENVIRONMENT]]]" \
        "| run COMMAND [ARGUMENT...]" >&2
    exit 2
    ;;
esac

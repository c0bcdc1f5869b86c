#!/usr/bin/env bash
# Try it in one command. Installs what is missing, builds the service and the demo
# backend, then runs in the foreground:
#   - the demo backend on the backend socket (~/zarn/var/sockets/zarn_indexer_server.sock),
#     unless a backend already answers there;
#   - the service on its default socket (~/zarn/var/sockets/zarn_indexer_ui.sock);
#   - nginx as this user on 127.0.0.1:$ZARN_TRY_PORT (8080), mounting the service
#     under /indexer/ with the project's own snippet (deploy/nginx/), its
#     configuration and logs in a temporary folder;
# and prints the address to open. Ctrl+C (SIGINT), SIGTERM or SIGHUP stops what it started,
# and only that: nginx, then the service, then the demo backend; it then prints "stopped" and
# exits with status 0.
#
# When the demo backend stops on its own (server.exit), the service and nginx stay up, as
# they would in production, and the page shows the backend as down; the script prints the
# command that starts the backend again on the same socket. A backend started that way is
# not this script's: Ctrl+C here leaves it running, and says so.
#
# Environment: ZARN_TRY_PORT (default 8080), ZARN_BUILD_DIR (default build/release).
# To run the service on its own, as operators do, see "Operators" in README.md.
set -euo pipefail
# Started with SIGINT ignored (as `run.sh &` from a script is), bash could not trap it, and
# Ctrl+C would reach nothing: this command is stopped by SIGINT whoever started it.
if [ "$(trap -p INT)" = "trap -- '' SIGINT" ]; then
    exec env --default-signal=INT "$BASH" "$0" "$@"
fi
cd "$(dirname "$0")/.."
repo=$PWD
port=${ZARN_TRY_PORT:-8080}
build_dir=${ZARN_BUILD_DIR:-build/release}
[[ $build_dir = /* ]] || build_dir=$repo/$build_dir
sockets="$HOME/zarn/var/sockets"
ui_socket="$sockets/zarn_indexer_ui.sock"
backend_socket="$sockets/zarn_indexer_server.sock"

say() { printf '%s\n' "$*"; }
stage() { printf '== %s\n' "$*" >&2; }
fail() {
    printf 'run.sh: %s\n' "$*" >&2
    exit 1
}

rpc_answers() {
    curl -s -o /dev/null -m 2 --unix-socket "$1" -H 'content-type: application/json' \
        -d '{"jsonrpc":"2.0","method":"rpc.health","params":{},"id":1}' http://localhost/rpc
}

health_answers() {
    curl -s -o /dev/null -f -m 2 --unix-socket "$1" http://localhost/health
}

# Processes started here, by role. Each runs in a session of its own, so that the terminal's
# Ctrl+C (or a SIGINT to this script's process group) reaches this script alone, which then
# stops them in order: nginx first, so that no request comes in while the service stops, then
# the service, then the backend it talks to.
declare -A pid_of=()
stop_order=(nginx service backend)
starting=
pid_before_start=
tmp=

stop_all() {
    # A second Ctrl+C while stopping must not leave the rest running.
    trap '' HUP INT TERM
    trap - EXIT
    # A signal between the start of a process and the recording of its pid.
    if [ -n "$starting" ] && [ "${!:-}" != "$pid_before_start" ]; then
        pid_of[$starting]=$!
    fi
    local role
    for role in "${stop_order[@]}"; do
        [ -n "${pid_of[$role]:-}" ] || continue
        kill -TERM "${pid_of[$role]}" 2>/dev/null || true
        wait "${pid_of[$role]}" 2>/dev/null || true
        unset "pid_of[$role]"
    done
    if [ -n "$tmp" ]; then rm -rf "$tmp"; fi
}
trap stop_all EXIT
on_signal() {
    stop_all
    # Ours has ended by now: a backend still answering was started by someone else.
    if [ -S "$backend_socket" ] && rpc_answers "$backend_socket"; then
        say "The backend on $(printf %q "$backend_socket") was not started here (not ours) and is left running."
    fi
    say "stopped"
    exit 0
}
trap on_signal HUP INT TERM

start() {
    local role=$1
    shift
    pid_before_start=${!:-}
    starting=$role
    setsid "$@" &
    pid_of[$role]=$!
    starting=
}

case "$port" in
    '' | *[!0-9]*) fail "ZARN_TRY_PORT must be a port number, not '$port'" ;;
esac
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
busy_port() { fail "port $port is already in use; choose another with ZARN_TRY_PORT=<port>"; }
# Before anything is installed or built, so that a busy port costs no wait.
if port_in_use; then busy_port; fi

bash scripts/install-deps.sh run
case "$build_dir" in
    "$repo/build/release")
        stage "building the service and the demo backend"
        bash scripts/build.sh release zarn_indexer_ui zarn_indexer_demo ||
            fail "the build failed (run: bash scripts/build.sh release)"
        ;;
    *)
        # A build directory of the caller's, configured as the caller chose.
        stage "building in $build_dir"
        ninja -C "$build_dir" zarn_indexer_ui zarn_indexer_demo >&2 ||
            fail "the build failed (run: ninja -C $build_dir zarn_indexer_ui zarn_indexer_demo)"
        ;;
esac

nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || fail "nginx not found (scripts/install-deps.sh installs it)"

# Waits until `check` succeeds; fails when the process `pid` ends first.
wait_until() {
    local what=$1 pid=$2
    shift 2
    local tries
    for ((tries = 0; tries < 200; tries++)); do
        kill -0 "$pid" 2>/dev/null || fail "$what exited during start-up"
        if "$@"; then return 0; fi
        sleep 0.05
    done
    fail "$what did not answer within 10 seconds"
}

demo_command="$build_dir/zarn_indexer_demo"
if rpc_answers "$backend_socket"; then
    say "Using the indexer backend that answers on $backend_socket"
else
    stage "starting the demo backend"
    start backend "$demo_command"
    wait_until "the demo backend" "${pid_of[backend]}" rpc_answers "$backend_socket"
fi

if health_answers "$ui_socket"; then
    fail "a zarn_indexer_ui already answers on $ui_socket; stop it first"
fi
stage "starting zarn_indexer_ui"
start service "$build_dir/zarn_indexer_ui"
wait_until "zarn_indexer_ui" "${pid_of[service]}" health_answers "$ui_socket"

if port_in_use; then busy_port; fi
stage "starting nginx on 127.0.0.1:$port"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zarn-try.XXXXXX")
# nginx's quoting, for a path that may hold spaces or quotes (a HOME of "/home/ann smith").
nginx_quoted() {
    local text=${1//\\/\\\\}
    printf '"%s"' "${text//\"/\\\"}"
}
# The operators' upstream, pointed at this user's socket.
upstream=$(<deploy/nginx/zarn_indexer_ui.upstream.conf)
upstream=${upstream//"unix:/run/zarn_indexer_ui/zarn_indexer_ui.sock"/"$(nginx_quoted "unix:$ui_socket")"}
printf '%s\n' "$upstream" >"$tmp/upstream.conf"
# The operators' mount, its include pointed at this tree rather than the package's files.
mount=$(<deploy/nginx/zarn_indexer_ui.conf)
mount=${mount//"/usr/share/zarn_indexer_ui/nginx/zarn_indexer_ui.location.conf"/"$(nginx_quoted "$repo/deploy/nginx/zarn_indexer_ui.location.conf")"}
printf '%s\n' "$mount" >"$tmp/zarn_indexer_ui.conf"
# "user" only means something to a master running as root, whose workers must
# then stay root to reach a socket under /root.
user_line=''
if [ "$(id -u)" -eq 0 ]; then user_line="user $(id -un);"; fi
cat >"$tmp/nginx.conf" <<EOF
$user_line
worker_processes 1;
pid "$tmp/nginx.pid";
error_log "$tmp/error.log" warn;
events { worker_connections 256; }
http {
    access_log "$tmp/access.log";
    client_body_temp_path "$tmp/client_body";
    proxy_temp_path "$tmp/proxy";
    fastcgi_temp_path "$tmp/fastcgi";
    uwsgi_temp_path "$tmp/uwsgi";
    scgi_temp_path "$tmp/scgi";
    include "$tmp/upstream.conf";
    server {
        listen 127.0.0.1:$port;
        server_name localhost;
        include "$tmp/zarn_indexer_ui.conf";
        location = / {
            absolute_redirect off;
            return 302 /indexer/;
        }
    }
}
EOF
start nginx "$nginx_bin" -p "$tmp" -c "$tmp/nginx.conf" -e "$tmp/error.log" -g 'daemon off;'
nginx_up() { curl -s -o /dev/null -f -m 2 "http://127.0.0.1:$port/indexer/health"; }
if ! (wait_until "nginx" "${pid_of[nginx]}" nginx_up); then
    cat "$tmp/error.log" >&2 2>/dev/null || true
    fail "nginx did not start (configuration and log: $tmp)"
fi

say ""
say "Zarn Indexer admin UI: http://127.0.0.1:$port/indexer/"
say "(nginx configuration and logs in $tmp; Ctrl+C stops everything started here)"
say ""

# Waits for the processes started here. The demo backend may stop on its own (server.exit):
# the rest stays up. The service or nginx stopping on its own ends the try.
declare -A name_of=([backend]="the demo backend" [service]="zarn_indexer_ui" [nginx]="nginx")
role_of() {
    local role
    for role in "${!pid_of[@]}"; do
        if [ "${pid_of[$role]}" = "$1" ]; then
            printf '%s' "$role"
            return
        fi
    done
}
# What bash's status of a process says: its exit code, or the signal that ended it.
how_it_ended() {
    local signal
    if (($1 > 128)) && signal=$(kill -l "$(($1 - 128))" 2>/dev/null); then
        printf 'killed by SIG%s' "$signal"
    else
        printf 'status %s' "$1"
    fi
}
while ((${#pid_of[@]})); do
    ended=
    set +e
    wait -n -p ended "${pid_of[@]}"
    status=$?
    set -e
    # Only this script gets Ctrl+C, and its trap ends it; a wait that names no process is
    # simply repeated.
    [ -z "$ended" ] && continue
    role=$(role_of "$ended")
    unset "pid_of[$role]"
    case "$role" in
        backend)
            say ""
            say "The demo backend has stopped ($(how_it_ended "$status")); the service and nginx"
            say "stay up, so the page shows the backend as down. To start it again on the same"
            say "socket, run in another terminal:"
            say "    $(printf '%q --bind %q' "$demo_command" "$backend_socket")"
            say "Ctrl+C here does not stop a backend started that way; stop it in its own terminal."
            say ""
            ;;
        *) fail "${name_of[$role]} stopped by itself ($(how_it_ended "$status")); stopping the others" ;;
    esac
done

#!/usr/bin/env bash
# Try it in one command. Installs what is missing, builds the service and the demo
# backend, then runs in the foreground:
#   - the demo backend on the backend socket (~/zarn/var/sockets/zarn_indexer_server.sock),
#     unless a backend already answers there;
#   - the service on its default socket (~/zarn/var/sockets/zarn_indexer_ui.sock);
#   - nginx as this user on 127.0.0.1:$ZARN_TRY_PORT (8080), mounting the service
#     under /indexer/ with the project's own snippet (deploy/nginx/), its
#     configuration and logs in a temporary folder;
# and prints the address to open. Ctrl+C stops what it started, and only that.
#
# Environment: ZARN_TRY_PORT (default 8080), ZARN_BUILD_DIR (default build/release).
# To run the service on its own, as operators do, see "Operators" in README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
port=${ZARN_TRY_PORT:-8080}
build_dir=${ZARN_BUILD_DIR:-build/release}
sockets="$HOME/zarn/var/sockets"
ui_socket="$sockets/zarn_indexer_ui.sock"
backend_socket="$sockets/zarn_indexer_server.sock"

say() { printf '%s\n' "$*"; }
fail() {
    printf 'run.sh: %s\n' "$*" >&2
    exit 1
}

case "$port" in
    '' | *[!0-9]*) fail "ZARN_TRY_PORT must be a port number, not '$port'" ;;
esac

bash scripts/install-deps.sh
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja --quiet -C "$build_dir" zarn_indexer_ui zarn_indexer_demo >&2 ||
    fail "the build failed (run: ninja -C $build_dir zarn_indexer_ui zarn_indexer_demo)"

nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || fail "nginx not found (scripts/install-deps.sh installs it)"

# Processes started here, in start order; stopped in reverse order.
pids=()
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zarn-try.XXXXXX")

stop_all() {
    trap - EXIT HUP INT TERM
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${pids[i]}" 2>/dev/null || true
    done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap stop_all EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

rpc_answers() {
    curl -s -o /dev/null -m 2 --unix-socket "$1" -H 'content-type: application/json' \
        -d '{"jsonrpc":"2.0","method":"rpc.health","params":{},"id":1}' http://localhost/rpc
}

health_answers() {
    curl -s -o /dev/null -f -m 2 --unix-socket "$1" http://localhost/health
}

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

if rpc_answers "$backend_socket"; then
    say "Using the indexer backend that answers on $backend_socket"
else
    "$build_dir/zarn_indexer_demo" &
    pids+=($!)
    wait_until "the demo backend" "$!" rpc_answers "$backend_socket"
fi

"$build_dir/zarn_indexer_ui" &
pids+=($!)
wait_until "zarn_indexer_ui" "$!" health_answers "$ui_socket"

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    fail "port $port is already in use; choose another with ZARN_TRY_PORT=<port>"
fi
# The operators' upstream, pointed at this user's socket.
upstream=$(<deploy/nginx/zarn_indexer_ui.upstream.conf)
upstream=${upstream//"/run/zarn_indexer_ui/zarn_indexer_ui.sock"/"$ui_socket"}
printf '%s\n' "$upstream" >"$tmp/upstream.conf"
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
        include "$repo/deploy/nginx/zarn_indexer_ui.conf";
        location = / {
            absolute_redirect off;
            return 302 /indexer/;
        }
    }
}
EOF
"$nginx_bin" -p "$tmp" -c "$tmp/nginx.conf" -e "$tmp/error.log" -g 'daemon off;' &
pids+=($!)
nginx_up() { curl -s -o /dev/null -f -m 2 "http://127.0.0.1:$port/indexer/health"; }
if ! (wait_until "nginx" "$!" nginx_up); then
    cat "$tmp/error.log" >&2 2>/dev/null || true
    fail "nginx did not start (configuration and log: $tmp)"
fi

say ""
say "Zarn Indexer admin UI: http://127.0.0.1:$port/indexer/"
say "(nginx configuration and logs in $tmp; Ctrl+C stops everything started here)"
say ""

set +e
wait -n "${pids[@]}"
set -e
fail "a process started here stopped by itself; stopping the others"

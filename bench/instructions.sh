#!/usr/bin/env bash
# What one proxied POST /rpc costs the service in user-space instructions, system calls and
# heap allocations, counted rather than timed, so that the figures do not drift with the
# machine's load. Builds nothing: it takes the binaries of a build directory.
#
#   bash bench/instructions.sh [BUILD_DIR]      (default build/release)
#
# The backend is nginx answering "/rpc" with a fixed reply on a Unix socket, as in bench/run.sh.
# The service runs with one worker; one connection sends the requests one after another.
# Each count is taken with 0 and with N requests and the difference divided by N, so that
# start-up and shutdown drop out.
#
# Environment: INSTR_METHOD and INSTR_PATH (the request measured, POST /rpc; any other is sent
# without a body and must answer with INSTR_EXPECT in its body, `"status":"ok"` by default, e.g.
# INSTR_METHOD=GET INSTR_PATH=/health), INSTR_REQUESTS (N, 2000), INSTR_CPU_SERVICE (12), INSTR_CPU_BACKEND (13),
# INSTR_CPU_LOAD (14), INSTR_KEEP (set: keep the work folder, callgrind's profiles among it, and
# print its name).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build/release}" && pwd)
requests=${INSTR_REQUESTS:-2000}
method=${INSTR_METHOD:-POST}
path=${INSTR_PATH:-/rpc}
cpu_service=${INSTR_CPU_SERVICE:-12}
cpu_backend=${INSTR_CPU_BACKEND:-13}
cpu_load=${INSTR_CPU_LOAD:-14}
service_bin=$build/zarn_indexer_ui
loadgen=$build/zarn_loadgen
for tool in nginx valgrind strace cc; do
    command -v "$tool" >/dev/null || { echo "instructions: $tool is missing" >&2; exit 1; }
done
for bin in "$service_bin" "$loadgen"; do
    [ -x "$bin" ] || { echo "instructions: $bin is missing (build it first)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/zarn-instructions.XXXXXX)
started=()
cleanup() {
    local p
    for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ -n "${INSTR_KEEP:-}" ]; then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

mkdir -p "$work/home/zarn/var/sockets"
backend_sock=$work/home/zarn/var/sockets/zarn_indexer_server.sock
ui_sock=$work/ui.sock
ping_body='{"jsonrpc":"2.0","method":"server.ping","params":{},"id":1}'
ping_reply='{"jsonrpc":"2.0","id":1,"result":{"status":"ok","version":"0.1.3"}}'
ping_expect='"version":"0.1.3"'
printf '%s' "$ping_body" >"$work/ping.json"
request_args=(--body-file "$work/ping.json" --expect "$ping_expect")
if [ "$method $path" != "POST /rpc" ]; then request_args=(--expect "${INSTR_EXPECT:-\"status\":\"ok\"}"); fi

wait_socket() {
    local i
    for ((i = 0; i < 600; i++)); do
        [ -S "$1" ] && return 0
        sleep 0.05
    done
    echo "instructions: $1 did not appear" >&2
    exit 1
}

user_line=""
if [ "$(id -u)" -eq 0 ]; then user_line="user root;"; fi
cat >"$work/backend.conf" <<EOF
$user_line
daemon off;
master_process on;
worker_processes 1;
pid $work/backend.pid;
error_log $work/backend-error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_timeout 0;
    default_type application/json;
    server {
        listen unix:$backend_sock backlog=4096;
        location = /rpc { return 200 '$ping_reply'; }
    }
}
EOF
taskset -c "$cpu_backend" nginx -p "$work" -c "$work/backend.conf" 2>>"$work/backend-error.log" &
started+=($!)
wait_socket "$backend_sock"

cc -O2 -shared -fPIC -o "$work/malloc_count.so" "$root/bench/malloc_count.c"

send() {  # send COUNT: COUNT requests on one connection, each answered with the backend's reply
    ((${1} == 0)) && return 0
    taskset -c "$cpu_load" "$loadgen" run --socket "$ui_sock" --method "$method" --path "$path" \
        "${request_args[@]}" --connections 1 --threads 1 --warmup 0 --duration 600 \
        --requests "$1" >"$work/load.out" 2>&1 ||
        { echo "instructions: the load failed:" >&2; cat "$work/load.out" >&2; exit 1; }
}

# run_with COUNT WRAPPER...: starts the service under WRAPPER, sends COUNT requests, stops it.
run_with() {
    local count=$1
    shift
    rm -f "$ui_sock"
    HOME=$work/home NO_COLOR=1 taskset -c "$cpu_service" "$@" "$service_bin" --bind "$ui_sock" \
        >>"$work/service.log" 2>&1 &
    local pid=$!
    started+=("$pid")
    wait_socket "$ui_sock"
    send "$count"
    # The service itself, not strace, is told to stop (valgrind runs in its process).
    kill -TERM "$(pgrep -P "$pid" || echo "$pid")"
    wait "$pid" || true
}

# -- instructions: callgrind's total, with 0 and with N requests --------------------------------
instructions() {  # instructions COUNT
    run_with "$1" valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$1" \
        --dump-instr=no --dump-line=no
    awk '/^totals:/ { print $2 }' "$work/callgrind.$1"
}
ir0=$(instructions 0)
irn=$(instructions "$requests")

# -- system calls: strace's counts, with 0 and with N requests ----------------------------------
run_with 0 strace -f -c -o "$work/strace.0"
run_with "$requests" strace -f -c -o "$work/strace.n"

# -- heap allocations: the preloaded counter, read before and after N requests ------------------
rm -f "$ui_sock"
HOME=$work/home NO_COLOR=1 MALLOC_COUNT_FILE=$work/malloc.count \
    LD_PRELOAD=$work/malloc_count.so taskset -c "$cpu_service" "$service_bin" --bind "$ui_sock" \
    >>"$work/service.log" 2>&1 &
service_pid=$!
started+=("$service_pid")
wait_socket "$ui_sock"
send 50  # lazily made state is made before counting
read_count() { od -An -t u8 -N 8 "$work/malloc.count" | tr -d ' '; }
mallocs_before=$(read_count)
send "$requests"
mallocs_after=$(read_count)
kill -TERM "$service_pid"
wait "$service_pid" || true

# -- report ---------------------------------------------------------------------------------------
echo "$method $path, $requests requests, one worker, one connection ($build)"
awk -v a="$ir0" -v b="$irn" -v n="$requests" \
    'BEGIN { printf "instructions/request  %.0f\n", (b - a) / n }'
awk -v a="$mallocs_before" -v b="$mallocs_after" -v n="$requests" \
    'BEGIN { printf "allocations/request   %.2f\n", (b - a) / n }'
echo "system calls/request:"
# strace -c rows: % time, seconds, usecs/call, calls, [errors,] syscall.
awk -v n="$requests" '
    FNR == 1 { file++ }
    $1 ~ /^[0-9.]+$/ && $NF != "total" { calls[file, $NF] = $4; names[$NF] = 1 }
    END {
        for (s in names) {
            d = (calls[2, s] - calls[1, s]) / n
            if (d >= 0.005) printf "  %-16s %6.2f\n", s, d
        }
    }' "$work/strace.0" "$work/strace.n" | sort -k2,2nr -k1,1

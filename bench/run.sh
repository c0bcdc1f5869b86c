#!/usr/bin/env bash
# The benchmarks, in one command: builds the service and the load generator in release mode,
# starts a fast nginx backend on its own processors, and measures the service side by side with
# nginx and haproxy (same processor, one worker each) and with the bare backend. Writes one
# markdown table to bench/results/ and prints it.
#
#   bash bench/run.sh              every scenario
#   bash bench/run.sh rpc health   only these (rpc, health, page, large, idle, scale, startup)
#
# Environment: BENCH_DURATION (measured seconds per round, 5), BENCH_WARMUP (1), BENCH_ROUNDS
# (rounds per scenario, 3; each row is the median round), BENCH_BUILD
# (build directory, build/bench), BENCH_NO_BUILD (set: use the binaries already built there),
# BENCH_IDLE_CONNS (10000), BENCH_CPUS_BACKEND, BENCH_CPUS_LOAD,
# BENCH_CPUS_SUBJECT, BENCH_CPUS_SCALE (space-separated lists, e.g. "8 8-9 8-11").
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# Ten thousand idle connections through a proxy need more descriptors than the usual default;
# where the hard limit is lower, haproxy (two descriptors per connection allowed for) holds fewer.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
fd_limit=$(ulimit -n)

duration=${BENCH_DURATION:-5}
warmup=${BENCH_WARMUP:-1}
build=${BENCH_BUILD:-build/bench}
idle_conns=${BENCH_IDLE_CONNS:-10000}
rounds=${BENCH_ROUNDS:-3}
scenarios=("$@")
((${#scenarios[@]})) || scenarios=(rpc health page large idle scale startup)

cores=$(nproc --all)
if ((cores >= 15)); then
    cpus_backend=${BENCH_CPUS_BACKEND:-0-3,12-14}
elif ((cores >= 12)); then
    cpus_backend=${BENCH_CPUS_BACKEND:-0-3}
else
    echo "bench: $cores processors; the default layout needs 12 (set BENCH_CPUS_*)" >&2
    cpus_backend=${BENCH_CPUS_BACKEND:-0}
fi
cpus_load=${BENCH_CPUS_LOAD:-4-7}
cpus_subject=${BENCH_CPUS_SUBJECT:-8}
read -r -a cpus_scale <<<"${BENCH_CPUS_SCALE:-8 8-9 8-11}"

count_cpus() {  # "0-3,12" -> 5
    local n=0 part a b
    IFS=, read -r -a parts <<<"$1"
    for part in "${parts[@]}"; do
        a=${part%-*} b=${part#*-}
        n=$((n + b - a + 1))
    done
    echo "$n"
}
load_threads=$(count_cpus "$cpus_load")
backend_workers=$(count_cpus "$cpus_backend")

# -- build ------------------------------------------------------------------------------------
if [ -z "${BENCH_NO_BUILD:-}" ]; then
    bash scripts/install-deps.sh bench
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    ninja -C "$build" zarn_indexer_ui zarn_loadgen >&2
fi
service_bin=$root/$build/zarn_indexer_ui
loadgen=$root/$build/zarn_loadgen

# -- work folder: configs, sockets, payloads (git ignores it) ----------------------------------
work=$root/bench/work
rm -rf "$work"
mkdir -p "$work"/{home,home-large}/zarn/var/sockets "$work"/static "$work"/payload
backend_sock=$work/home/zarn/var/sockets/zarn_indexer_server.sock
backend_large_sock=$work/home-large/zarn/var/sockets/zarn_indexer_server.sock
tsv=$work/rows.tsv
: >"$tsv"
failures=0

ping_body='{"jsonrpc":"2.0","method":"server.ping","params":{},"id":1}'
ping_reply='{"jsonrpc":"2.0","id":1,"result":{"status":"ok","version":"0.1.3"}}'
ping_expect='"version":"0.1.3"'
printf '%s' "$ping_body" >"$work/payload/ping.json"

# A batch of documents and the result that gives them back as stored, each near 1 MiB and of
# the same shape (a few members per document, one long text). The reply's members are in the
# order the service writes them, so that its re-encoded answer has the same size.
awk 'BEGIN {
    text = "The quick brown fox jumps over the lazy dog while the indexer keeps every word of it. "
    body = text text
    printf "{\"jsonrpc\":\"2.0\",\"method\":\"doc.add_batch\",\"params\":{\"db\":\"bench\",\"documents\":["
    n = 0; size = 90
    while (size < 1048576 - 400) {
        doc = sprintf("{\"body\":\"%s\",\"id\":\"doc-%06d\",\"tags\":[\"bench\",\"batch\"],\"title\":\"Document %d\"}", body, n, n)
        printf "%s%s", (n ? "," : ""), doc
        size += length(doc) + 1; n++
    }
    printf "]},\"id\":1}"
}' >"$work/payload/batch.json"
awk 'BEGIN {
    text = "The quick brown fox jumps over the lazy dog while the indexer keeps every word of it. "
    body = text text
    printf "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"documents\":["
    n = 0; size = 60
    while (size < 1048576 - 200) {
        doc = sprintf("{\"body\":\"%s\",\"id\":\"doc-%06d\",\"seq\":%d,\"status\":\"indexed\",\"title\":\"Document %d\"}", body, n, n + 1, n)
        printf "%s%s", (n ? "," : ""), doc
        size += length(doc) + 1; n++
    }
    printf "],\"indexed\":%d,\"last\":\"doc-%06d\"}}", n, n - 1
}' >"$work/payload/batch-reply.json"
batch_expect=$(grep -o '"last":"doc-[0-9]*"' "$work/payload/batch-reply.json")

user_line=""
if [ "$(id -u)" -eq 0 ]; then user_line="user root;"; fi

# -- the backend: nginx answering "/rpc" with fixed replies, on its own processors --------------
# It closes every connection after its answer: the peers ask it to (HTTP/1.0 from nginx,
# "connection: close" from haproxy) and the service never sends a second request on one, so all
# three meet the same backend. The floor, measured without any proxy, gets a keep-alive server
# of its own on the same workers.
floor_sock=$work/backend-floor.sock
floor_large_sock=$work/backend-floor-large.sock
cat >"$work/backend.conf" <<EOF
$user_line
daemon off;
master_process on;
worker_processes $backend_workers;
worker_rlimit_nofile $fd_limit;
pid $work/backend.pid;
error_log $work/backend-error.log warn;
events { worker_connections $((fd_limit - 100)); }
http {
    access_log off;
    keepalive_timeout 0;
    client_body_buffer_size 4m;
    client_max_body_size 8m;
    default_type application/json;
    server {
        listen unix:$backend_sock backlog=4096;
        location = /rpc { return 200 '$ping_reply'; }
    }
    server {
        # A static reply to a POST: the 405 of the static module turns into the file itself.
        listen unix:$backend_large_sock backlog=4096;
        root $work/payload;
        location = /rpc { error_page 405 =200 /batch-reply.json; return 405; }
        location = /batch-reply.json { internal; }
    }
    server {
        listen unix:$floor_sock backlog=4096;
        keepalive_timeout 3600s;
        keepalive_requests 100000000;
        location = /rpc { return 200 '$ping_reply'; }
    }
    server {
        listen unix:$floor_large_sock backlog=4096;
        keepalive_timeout 3600s;
        keepalive_requests 100000000;
        root $work/payload;
        location = /rpc { error_page 405 =200 /batch-reply.json; return 405; }
        location = /batch-reply.json { internal; }
    }
}
EOF

# -- the peers: one worker each, a new upstream connection per request -----------------------
cat >"$work/nginx-proxy.conf" <<EOF
$user_line
daemon off;
master_process on;
worker_processes 1;
worker_rlimit_nofile $fd_limit;
pid $work/nginx-proxy.pid;
error_log $work/nginx-proxy-error.log warn;
events { worker_connections $((fd_limit - 100)); }
http {
    access_log off;
    keepalive_timeout 3600s;
    keepalive_requests 100000000;
    client_body_buffer_size 4m;
    client_max_body_size 8m;
    # Replies are held in memory, as the service holds them.
    proxy_buffer_size 64k;
    proxy_buffers 32 64k;
    proxy_busy_buffers_size 128k;
    proxy_max_temp_file_size 0;
    server {
        listen unix:$work/nginx-proxy.sock backlog=4096;
        location / { proxy_pass http://unix:$backend_sock:; }
    }
    server {
        listen unix:$work/nginx-proxy-large.sock backlog=4096;
        location / { proxy_pass http://unix:$backend_large_sock:; }
    }
}
EOF

cat >"$work/nginx-static.conf" <<EOF
$user_line
daemon off;
master_process on;
worker_processes 1;
worker_rlimit_nofile $fd_limit;
pid $work/nginx-static.pid;
error_log $work/nginx-static-error.log warn;
events { worker_connections $((fd_limit - 100)); }
http {
    access_log off;
    sendfile on;
    keepalive_timeout 3600s;
    keepalive_requests 100000000;
    types { text/html html; }
    server {
        listen unix:$work/nginx-static.sock backlog=4096;
        root $work/static;
        location = /health { default_type application/json; return 200 '{"status":"ok"}'; }
    }
}
EOF

haproxy_maxconn=$(((fd_limit - 40) / 2))
((haproxy_maxconn > 30000)) && haproxy_maxconn=30000
haproxy_idle_conns=$((idle_conns < haproxy_maxconn - 20 ? idle_conns : haproxy_maxconn - 20))
# Keep-alive towards the client, a new connection to the server for every request.
cat >"$work/haproxy.cfg" <<EOF
global
    nbthread 1
    maxconn $haproxy_maxconn
defaults
    mode http
    option http-server-close
    http-reuse never
    timeout connect 10s
    timeout client 1h
    timeout server 1h
    timeout http-keep-alive 1h
frontend proxy
    bind unix@$work/haproxy.sock
    default_backend indexer
backend indexer
    server backend unix@$backend_sock
EOF

# -- processes ---------------------------------------------------------------------------------
started=()
cleanup() {
    local p
    for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${started[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

wait_socket() {
    local i
    for i in $(seq 1 400); do
        [ -S "$1" ] && return 0
        sleep 0.025
    done
    echo "bench: nothing listens on $1" >&2
    return 1
}

children_of() { cat /proc/"$1"/task/*/children 2>/dev/null | tr -s ' ' '\n' | sed '/^$/d'; }

# start_nginx NAME CPUS SOCKET: sets pid (the master) and workers (space-separated).
start_nginx() {
    local name=$1 cpus=$2 sock=$3 i
    mkdir -p "$work/$name"
    rm -f "$sock"
    taskset -c "$cpus" nginx -p "$work/$name/" -c "$work/$name.conf" -e stderr \
        2>>"$work/$name.log" &
    pid=$!
    started+=("$pid")
    wait_socket "$sock"
    for i in $(seq 1 200); do
        workers=$(children_of "$pid" | tr '\n' ' ')
        [ -n "$workers" ] && break
        sleep 0.025
    done
}

start_haproxy() {
    rm -f "$work/haproxy.sock"
    taskset -c "$1" haproxy -f "$work/haproxy.cfg" -db 2>>"$work/haproxy.log" &
    pid=$!
    started+=("$pid")
    workers=$pid
    wait_socket "$work/haproxy.sock"
}

# start_service CPUS HOME SOCKET
start_service() {
    rm -f "$3"
    HOME=$2 NO_COLOR=1 taskset -c "$1" "$service_bin" --bind "$3" >>"$work/service.log" 2>&1 &
    pid=$!
    started+=("$pid")
    workers=$pid
    wait_socket "$3"
}

stop() {
    local p=$1 kept=() q
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
    for q in "${started[@]}"; do [ "$q" != "$p" ] && kept+=("$q"); done
    started=("${kept[@]}")
}

field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

# row SCENARIO SUBJECT ROLE METRIC ... keeps one round's raw figures; flush() moves the median
# round of every subject into the table source, in the order the subjects were first measured,
# and gives every peer and floor row a 19th field: the service's figure divided by the row's,
# taken round by round and the median of those (for more workers: the row's over one worker's);
# the 20th is the same for CPU per request, the 21st (peers of a scenario with a cost row) for
# the service's CPU per request less the cost row's. Both sides of such a ratio were measured within
# seconds of each other, so a slow spell of the machine touches them alike.
keys=()
row() {
    local key
    key=$(printf '%s|%s' "$1" "$2" | md5sum | cut -c1-16)
    [ -f "$work/rounds/$key" ] || keys+=("$key")
    (IFS=$'\t'; echo "$*") >>"$work/rounds/$key"
}
headline_column() {
    case $(cut -f4 "$1" | head -1) in
        mbps) echo 6 ;;
        idle) echo 12 ;;
        *) echo 5 ;;
    esac
}
# median_net_cpu_ratio SERVICE_ROUNDS COST_ROUNDS PEER_ROUNDS: the service's CPU per request less
# one bare connection's (the cost row: what the probe before every exchange spends, which the
# peers do not do) over the peer's, round by round, and the median of those.
median_net_cpu_ratio() {
    awk -F'\t' '
        FILENAME == ARGV[1] { s[FNR] = $10 + 0; next }
        FILENAME == ARGV[2] { c[FNR] = $10 + 0; next }
        { p = $10 + 0; if (s[FNR] > 0 && p > 0) r[++n] = (s[FNR] - c[FNR]) / p }
        END {
            if (!n) exit
            for (i = 2; i <= n; i++)
                for (j = i; j > 1 && r[j - 1] > r[j]; j--) { t = r[j]; r[j] = r[j - 1]; r[j - 1] = t }
            printf "%.4f", r[int((n + 1) / 2)]
        }' "$1" "$2" "$3"
}
# median_ratio SERVICE_ROUNDS ROUNDS COLUMN
median_ratio() {
    awk -F'\t' -v c="$3" '
        NR == FNR { s[FNR] = $c + 0; next }
        { p = $c + 0; if (s[FNR] > 0 && p > 0) r[++n] = s[FNR] / p }
        END {
            if (!n) exit
            for (i = 2; i <= n; i++)
                for (j = i; j > 1 && r[j - 1] > r[j]; j--) { t = r[j]; r[j] = r[j - 1]; r[j - 1] = t }
            printf "%.4f", r[int((n + 1) / 2)]
        }' "$1" "$2"
}
flush() {
    local key column lines role service="" cost="" ratio cpu_ratio net_ratio
    for key in "${keys[@]}"; do
        role=$(cut -f3 "$work/rounds/$key" | head -1)
        [[ $role == service || $role == scale1 ]] && service=$work/rounds/$key
        [[ $role == cost ]] && cost=$work/rounds/$key
    done
    for key in "${keys[@]}"; do
        column=$(headline_column "$work/rounds/$key")
        role=$(cut -f3 "$work/rounds/$key" | head -1)
        ratio="" cpu_ratio="" net_ratio=""
        if [[ -n $service && ($role == peer || $role == floor) ]]; then
            ratio=$(median_ratio "$service" "$work/rounds/$key" "$column")
            cpu_ratio=$(median_ratio "$service" "$work/rounds/$key" 10)
            if [[ -n $cost && $role == peer ]]; then
                net_ratio=$(median_net_cpu_ratio "$service" "$cost" "$work/rounds/$key")
            fi
        elif [[ -n $service && $role == scale* && $role != scale1 ]]; then
            # Worker counts are compared the other way round: this row over one worker.
            ratio=$(median_ratio "$work/rounds/$key" "$service" "$column")
        fi
        lines=$(wc -l <"$work/rounds/$key")
        sort -t$'\t' -k"$column","$column" -g "$work/rounds/$key" |
            sed -n "$(((lines + 1) / 2))p" |
            awk -F'\t' -v OFS='\t' -v ratio="$ratio" -v cpu_ratio="$cpu_ratio" \
                -v net_ratio="$net_ratio" \
                '{ $19 = ratio; $20 = cpu_ratio; $21 = net_ratio; print }' >>"$tsv"
    done
    keys=()
    rm -f "$work"/rounds/*
}

# measure LABEL COMMAND...: runs one measurement and leaves what it printed in `out` (the
# caller's); a failure is counted and its errors shown.
measure() {
    local label=$1 status=0
    shift
    out=$("$@" 2>"$work/loadgen.err") || status=$?
    if ((status)); then
        failures=$((failures + 1))
        echo "bench: $label failed:" >&2
        cat "$work/loadgen.err" >&2
    fi
    echo "  $label: $out" >&2
}

# load SCENARIO SUBJECT ROLE METRIC SOCKET METHOD PATH BODYFILE EXPECT CONNECTIONS PIDS...
load() {
    local scenario=$1 subject=$2 role=$3 metric=$4 sock=$5 method=$6 path=$7 body=$8 expect=$9
    local conns=${10}
    shift 10
    local args=(run --socket "$sock" --method "$method" --path "$path" --expect "$expect"
        --connections "$conns" --threads "$load_threads" --warmup "$warmup" --duration "$duration")
    [ -n "$body" ] && args+=(--body-file "$body")
    local p
    for p in "$@"; do args+=(--watch "$p"); done
    local out
    measure "$scenario / $subject" taskset -c "$cpus_load" "$loadgen" "${args[@]}"
    row "$scenario" "$subject" "$role" "$metric" "$(field "$out" rps)" "$(field "$out" mbps)" \
        "$(field "$out" p50_us)" "$(field "$out" p99_us)" "$(field "$out" p999_us)" \
        "$(field "$out" cpu_us_per_req)" "$(field "$out" rss_kib)" "" "" "" \
        "$(field "$out" errors)" "$(field "$out" cpu_util)" "" "$(field "$out" run_wait)"
}

# idle SUBJECT ROLE SOCKET PID [CONNECTIONS]
idle() {
    local out count=${5:-$idle_conns} subject=$1
    ((count != idle_conns)) && subject="$1, $count connections (descriptor limit $fd_limit)"
    measure "idle / $1" taskset -c "$cpus_load" "$loadgen" idle --socket "$3" --method POST \
        --path /rpc --body-file "$work/payload/ping.json" --expect "$ping_expect" \
        --connections "$count" --watch "$4"
    row "$idle_conns idle connections" "$subject" "$2" idle "" "" "$(field "$out" probe_new_us)" \
        "$(field "$out" probe_idle_us)" "" "" "$(field "$out" rss_after_kib)" \
        "$(field "$out" bytes_per_conn)" "$(field "$out" probe_new_us)" "" \
        "$(field "$out" errors)" ""
}

# probe_cost SCENARIO: what one process spends opening and closing a connection to the backend
# on the subject's processor, as the probe before every proxied exchange does; the peers make no
# such connection.
probe_cost() {
    local out
    measure "$1 / connect and close" taskset -c "$cpus_subject" "$loadgen" connect \
        --socket "$backend_sock" --duration "$duration"
    row "$1" "a connection opened and closed, nothing else (the probe)" cost rps \
        "$(field "$out" rps)" "" "" "" "" "$(field "$out" cpu_us_per_req)" "" "" "" "" \
        "$(field "$out" failures)" "$(field "$out" cpu_util)" "" ""
}

has() {
    local s
    for s in "${scenarios[@]}"; do [ "$s" = "$1" ] && return 0; done
    return 1
}

mkdir -p "$work/rounds"
echo "== backend: nginx, $backend_workers workers on CPUs $cpus_backend" >&2
start_nginx backend "$cpus_backend" "$backend_sock"
backend_workers_pids=$workers
wait_socket "$backend_large_sock"
ui_sock=$work/zarn.sock

# Every subject of a scenario is measured once per round, the rounds one after another, so that
# a slow spell of the machine touches all of them alike; each row is a subject's median round.

# -- proxied JSON-RPC ----------------------------------------------------------------------
if has rpc; then
    for c in 16 64; do
        echo "== POST /rpc server.ping, c=$c" >&2
        sc="POST /rpc c=$c"
        for ((round = 1; round <= rounds; round++)); do
            start_service "$cpus_subject" "$work/home" "$ui_sock"
            load "$sc" "zarn_indexer_ui" service rps "$ui_sock" POST /rpc \
                "$work/payload/ping.json" "$ping_expect" "$c" "$pid"
            stop "$pid"
            start_nginx nginx-proxy "$cpus_subject" "$work/nginx-proxy.sock"
            # shellcheck disable=SC2086
            load "$sc" "nginx proxy" peer rps "$work/nginx-proxy.sock" POST /rpc \
                "$work/payload/ping.json" "$ping_expect" "$c" $workers
            stop "$pid"
            start_haproxy "$cpus_subject"
            load "$sc" "haproxy" peer rps "$work/haproxy.sock" POST /rpc \
                "$work/payload/ping.json" "$ping_expect" "$c" "$pid"
            stop "$pid"
            # shellcheck disable=SC2086
            load "$sc" "backend alone, keep-alive (floor)" floor rps "$floor_sock" POST /rpc \
                "$work/payload/ping.json" "$ping_expect" "$c" $backend_workers_pids
            probe_cost "$sc"
        done
        flush
    done
fi

# -- liveness probe ------------------------------------------------------------------------
if has health; then
    echo "== GET /health, c=16" >&2
    for ((round = 1; round <= rounds; round++)); do
        start_service "$cpus_subject" "$work/home" "$ui_sock"
        load "GET /health c=16" "zarn_indexer_ui" service rps "$ui_sock" GET /health "" \
            '{"status":"ok"}' 16 "$pid"
        stop "$pid"
        start_nginx nginx-static "$cpus_subject" "$work/nginx-static.sock"
        # shellcheck disable=SC2086
        load "GET /health c=16" "nginx return 200" peer rps "$work/nginx-static.sock" GET \
            /health "" '{"status":"ok"}' 16 $workers
        stop "$pid"
    done
    flush
fi

# -- the admin page ------------------------------------------------------------------------
if has page; then
    echo "== GET / (admin page), c=16" >&2
    page_expect='window.BASE_PATH=""'
    for ((round = 1; round <= rounds; round++)); do
        start_service "$cpus_subject" "$work/home" "$ui_sock"
        curl -sf --unix-socket "$ui_sock" http://localhost/ -o "$work/static/index.html"
        load "GET / c=16" "zarn_indexer_ui" service rps "$ui_sock" GET / "" "$page_expect" 16 \
            "$pid"
        stop "$pid"
        start_nginx nginx-static "$cpus_subject" "$work/nginx-static.sock"
        # shellcheck disable=SC2086
        load "GET / c=16" "nginx static file" peer rps "$work/nginx-static.sock" GET \
            /index.html "" "$page_expect" 16 $workers
        stop "$pid"
    done
    flush
fi

# -- 1 MiB each way ------------------------------------------------------------------------
if has large; then
    echo "== POST /rpc doc.add_batch, 1 MiB each way, c=4" >&2
    sc="1 MiB doc.add_batch c=4"
    for ((round = 1; round <= rounds; round++)); do
        start_service "$cpus_subject" "$work/home-large" "$ui_sock"
        load "$sc" "zarn_indexer_ui" service mbps "$ui_sock" POST /rpc \
            "$work/payload/batch.json" "$batch_expect" 4 "$pid"
        stop "$pid"
        start_nginx nginx-proxy "$cpus_subject" "$work/nginx-proxy-large.sock"
        # shellcheck disable=SC2086
        load "$sc" "nginx proxy" peer mbps "$work/nginx-proxy-large.sock" POST /rpc \
            "$work/payload/batch.json" "$batch_expect" 4 $workers
        stop "$pid"
        # shellcheck disable=SC2086
        load "$sc" "backend alone, keep-alive (floor)" floor mbps "$floor_large_sock" POST /rpc \
            "$work/payload/batch.json" "$batch_expect" 4 $backend_workers_pids
    done
    flush
fi

# -- idle keep-alive connections (one round: it measures memory, not speed) ----------------
if has idle; then
    echo "== $idle_conns idle keep-alive connections" >&2
    start_service "$cpus_subject" "$work/home" "$ui_sock"
    idle "zarn_indexer_ui" service "$ui_sock" "$pid"
    stop "$pid"
    start_nginx nginx-proxy "$cpus_subject" "$work/nginx-proxy.sock"
    idle "nginx proxy" peer "$work/nginx-proxy.sock" "${workers%% *}"
    stop "$pid"
    start_haproxy "$cpus_subject"
    idle "haproxy" peer "$work/haproxy.sock" "$pid" "$haproxy_idle_conns"
    stop "$pid"
    flush
fi

# -- workers -------------------------------------------------------------------------------
if has scale; then
    echo "== POST /rpc with ${#cpus_scale[@]} worker counts (CPUs ${cpus_scale[*]}), c=64" >&2
    for ((round = 1; round <= rounds; round++)); do
        for cpus in "${cpus_scale[@]}"; do
            n=$(count_cpus "$cpus")
            start_service "$cpus" "$work/home" "$ui_sock"
            load "scale: POST /rpc c=64" "zarn_indexer_ui, $n worker$( ((n > 1)) && echo s)" \
                "scale$n" rps "$ui_sock" POST /rpc "$work/payload/ping.json" "$ping_expect" 64 \
                "$pid"
            stop "$pid"
        done
    done
    flush
fi

# -- start-up ------------------------------------------------------------------------------
if has startup; then
    echo "== start-up to listening, RSS when idle" >&2
    # The service inherits HOME and NO_COLOR straight from the probe: no program in between.
    measure startup env HOME="$work/home" NO_COLOR=1 "$loadgen" startup --socket "$ui_sock" \
        --path /health --expect '{"status":"ok"}' --runs 20 --cpus "$cpus_subject" -- \
        "$service_bin" --bind "$ui_sock"
    row "start-up" "zarn_indexer_ui" service startup "" "" "" "" "" "" \
        "$(field "$out" idle_rss_kib_median)" "" "" "$(field "$out" listen_ms_median)" \
        "$(field "$out" errors)" "" "$(field "$out" spawn_ms_median)"
    flush
fi

# -- the table -----------------------------------------------------------------------------
mkdir -p bench/results
stamp=$(date -u +%Y-%m-%dT%H%M%SZ)
result=bench/results/$stamp-${cores}cores.md
{
    echo "# Benchmark run $stamp"
    echo
    echo "- machine: $cores processors ($(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1))," \
        "$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), $(uname -r)"
    echo "- commit: $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- service openrpc json || echo ' (with local changes)')"
    echo "- CPUs: backend nginx $cpus_backend ($backend_workers workers), load generator $cpus_load" \
        "($load_threads threads), subject $cpus_subject, scale ${cpus_scale[*]}"
    echo "- ${warmup} s warm-up and ${duration} s measured per round, $rounds rounds per scenario (each row is the subject's median round); $(nginx -v 2>&1 | sed 's/.*: //'), $(haproxy -v | head -1 | cut -d' ' -f1-3)"
    echo
    awk -f bench/report.awk "$tsv"
} >"$result"
cat "$result"
echo "bench: written to $result" >&2
if ((failures)); then
    echo "bench: $failures measurement(s) failed" >&2
    exit 1
fi

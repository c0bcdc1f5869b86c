#!/usr/bin/env bash
# Replays every seed corpus, then runs each fuzz target for a bounded time:
#   bash tests/fuzz/run.sh [seconds per target, default 60] [build dir, default build/fuzz]
# Targets run as many at a time as there are processors. New inputs go to a scratch directory, never into the committed
# corpora; a failing input is kept there and named in the output, and the run fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
build=${2:-build/fuzz}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zarn-fuzz.XXXXXX")
targets=(json rpc_response http base_path fast_head)
parallel=$(nproc)
((parallel > ${#targets[@]})) && parallel=${#targets[@]}

for t in "${targets[@]}"; do
    if ! "$build/${t}_fuzz" -runs=0 "tests/fuzz/corpus/$t" >"$scratch/$t.replay.log" 2>&1; then
        echo "fuzz $t: the seed corpus fails" >&2
        tail -40 "$scratch/$t.replay.log" >&2
        exit 1
    fi
    echo "fuzz $t: replayed $(ls "tests/fuzz/corpus/$t" | wc -l) seeds" >&2
done

run() {
    local t=$1
    mkdir -p "$scratch/$t.corpus" "$scratch/$t.artifacts"
    "$build/${t}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$scratch/$t.artifacts/" \
        "$scratch/$t.corpus" "tests/fuzz/corpus/$t" >"$scratch/$t.log" 2>&1
}

for ((i = 0; i < ${#targets[@]}; i += parallel)); do
    for t in "${targets[@]:i:parallel}"; do run "$t" & done
    wait
done

failed=0
for t in "${targets[@]}"; do
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$t.log")
    if ls "$scratch/$t.artifacts/"* >/dev/null 2>&1 || [ -z "$execs" ]; then
        echo "fuzz $t: FAILED after ${seconds}s; input kept in $scratch/$t.artifacts/" >&2
        grep -E "ERROR|SUMMARY|==[0-9]+==" "$scratch/$t.log" | head -20 >&2
        failed=1
    else
        echo "fuzz $t: $execs executions in ${seconds}s, no failure" >&2
    fi
done
if ((failed)); then exit 1; fi
rm -rf "$scratch"

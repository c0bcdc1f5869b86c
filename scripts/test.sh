#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests, then the
# black-box and browser tests against the real binary, the black-box tests again against a
# build without the fast paths (ZARN_FAST_PATHS=OFF); then the unit and black-box
# tests again on an ASan+UBSan build, the concurrency tests on a TSan build, and the
# fuzz targets (corpus replay, then ZARN_FUZZ_SECONDS each, 60 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    echo "== installing the test runner's Node packages (package-lock.json)" >&2
    npm ci --no-audit --no-fund --loglevel=error
fi

bash scripts/build.sh release
echo "== layers: includes and links follow the architecture" >&2
bash scripts/check-layers.sh . build/release
echo "== clang-tidy: the product sources against .clang-tidy" >&2
# Quiet unless something fires: clang-tidy counts the warnings it filtered out of system headers.
if ! tidy=$(run-clang-tidy -p build/release -quiet -j"$(nproc)" \
    "^$PWD/(base|json|openrpc|openrpc_http|http|metrics|frontend|service|demo)/" 2>&1); then
    grep -v ' warnings generated\.$' <<<"$tidy" >&2
    exit 1
fi
echo "== unit tests" >&2
ctest --test-dir build/release --no-tests=error --output-on-failure -j"$(nproc)"

echo "== black-box and browser tests" >&2
ZARN_BIN="$PWD/build/release/zarn_indexer_ui" \
    node --test tests/blackbox/ tests/browser/

echo "== black-box tests without the fast paths" >&2
bash scripts/build.sh general
ZARN_BIN="$PWD/build/general/zarn_indexer_ui" ZARN_FAST_PATHS=0 node --test tests/blackbox/

# Sanitizer builds of the service write their reports to files (tests/sanitizers/):
# a stage fails when one was written, whether or not a test noticed, and the reports
# are shown before the tests' own failures end the run.
fresh_reports() { rm -rf "$1/sanitizer-reports"; mkdir -p "$1/sanitizer-reports"; }
check_reports() {
    if compgen -G "$1/sanitizer-reports/*" >/dev/null; then
        echo "sanitizer reports in $1/sanitizer-reports:" >&2
        cat "$1"/sanitizer-reports/* >&2
        exit 1
    fi
}

echo "== ASan+UBSan: unit and black-box tests" >&2
bash scripts/build.sh asan zarn_indexer_ui slow_backend base_tests json_tests openrpc_tests openrpc_http_tests http_tests metrics_tests frontend_tests service_tests
fresh_reports build/asan
ctest --test-dir build/asan -E _NOT_BUILT --output-on-failure -j"$(nproc)"
status=0
ZARN_BIN="$PWD/build/asan/zarn_indexer_ui" ZARN_DEMO_BIN="$PWD/build/release/zarn_indexer_demo" \
    ZARN_SANITIZER=asan ZARN_LOAD_SCALE=2 node --test tests/blackbox/ || status=$?
check_reports build/asan
((status == 0)) || exit "$status"

echo "== TSan: concurrency tests" >&2
bash scripts/build.sh tsan zarn_indexer_ui slow_backend metrics_tests
fresh_reports build/tsan
# The per-thread counters, added to by many threads while others sum them.
build/tsan/metrics_tests || status=$?
ZARN_BIN="$PWD/build/tsan/zarn_indexer_ui" ZARN_SANITIZER=tsan ZARN_LOAD_SCALE=10 \
    node --test tests/blackbox/client_gone.test.js tests/blackbox/backend_faults.test.js \
    tests/blackbox/rpc_proxy.test.js tests/blackbox/load.test.js tests/blackbox/backlog.test.js \
    tests/blackbox/metrics.test.js \
    || status=$?
check_reports build/tsan
((status == 0)) || exit "$status"

echo "== fuzzing: corpus replay and bounded runs" >&2
bash scripts/build.sh fuzz fuzz_targets
bash tests/fuzz/run.sh "${ZARN_FUZZ_SECONDS:-60}"

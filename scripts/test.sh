#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests, then the
# black-box and browser tests against the real binary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
fi

bash scripts/build.sh release
echo "== unit tests" >&2
ctest --test-dir build/release --output-on-failure -j"$(nproc)"

echo "== black-box and browser tests" >&2
ZARN_BIN="$PWD/build/release/zarn_indexer_ui" \
    node --test tests/blackbox/ tests/browser/

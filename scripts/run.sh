#!/usr/bin/env bash
# Installs what is missing, builds, and runs the service on its default socket
# (~/zarn/var/sockets/zarn_indexer_ui.sock). Arguments are passed to the service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
exec build/release/zarn_indexer_ui "$@"

#!/usr/bin/env bash
# Builds the Debian package, from a fresh clone too: installs what building needs, builds the
# service and the demo backend into build/release, packs them there with CPack and prints the
# package's path, for `sudo apt install <path>`.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
bash scripts/build.sh release zarn_indexer_ui zarn_indexer_demo
echo "== packing build/release" >&2
out=$(cd build/release && cpack -G DEB) || {
    printf '%s\n' "$out" >&2
    exit 1
}
deb=$(printf '%s\n' "$out" | sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p')
[ -n "$deb" ] || {
    printf '%s\npackage.sh: cpack named no package\n' "$out" >&2
    exit 1
}
printf '%s\n' "$deb"

#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need.
# Idempotent: packages already present are skipped, and the package lists are
# refreshed only when something is missing.
set -euo pipefail

packages=(
    # build
    g++ cmake ninja-build pkg-config
    libboost1.81-dev libboost-json1.81-dev
    libcurl4-openssl-dev
    # unit tests
    libgtest-dev libgmock-dev
    # black-box and browser tests
    chromium fonts-noto-color-emoji nginx curl
    # tooling, sanitizers and fuzzing
    clang-format clang libclang-rt-14-dev
    # benchmarks
    haproxy linux-perf
)

# Node may come from elsewhere than Debian (with its own npm); take Debian's
# only when there is none.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Caddy serves only to test the Caddy site block under deploy/. It is unpacked
# under build/tools rather than installed, since installing Debian's package
# would also start a web server on port 80.
repo=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v caddy >/dev/null 2>&1 && [ ! -x "$repo/build/tools/caddy/usr/bin/caddy" ]; then
    download=$(mktemp -d)
    if (cd "$download" && apt-get download -qq caddy >/dev/null 2>&1) ||
        (apt-get update -qq && cd "$download" && apt-get download -qq caddy >/dev/null 2>&1); then
        mkdir -p "$repo/build/tools/caddy"
        dpkg-deb -x "$download"/caddy_*.deb "$repo/build/tools/caddy"
    else
        echo "install-deps: could not fetch caddy; its deploy test will be skipped" >&2
    fi
    rm -rf "$download"
fi

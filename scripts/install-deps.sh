#!/usr/bin/env bash
# Installs the Debian packages that one or more uses of the project need:
#
#   bash scripts/install-deps.sh run     building the service and the demo, and the try-it nginx
#   bash scripts/install-deps.sh test    run, plus what the unit, black-box, browser, sanitizer
#                                        and fuzzing stages use (Chromium, clang, Node, ...)
#   bash scripts/install-deps.sh bench   run, plus the benchmarks' peers and profilers
#
# Several may be named at once; none means run. Idempotent: packages already present are
# skipped, and the package lists are refreshed only when something is missing. It says what it
# installs, one line per package as apt sets it up.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

profiles=("$@")
((${#profiles[@]})) || profiles=(run)

packages=(
    # building the service and the demo backend
    g++ cmake ninja-build pkg-config
    libboost1.81-dev libboost-json1.81-dev
    # the metrics' text format (metrics/), prometheus-cpp's core
    prometheus-cpp-dev
    # the transport over plain HTTP (openrpc_http/), built and tested with the rest; the service
    # itself does not link libcurl
    libcurl4-openssl-dev
    # the try-it command's reverse proxy and its checks
    nginx curl
)
want_caddy=
for profile in "${profiles[@]}"; do
    case "$profile" in
        run) ;;
        test)
            packages+=(
                # unit tests
                libgtest-dev libgmock-dev
                # browser tests: Debian's Chromium, never a downloaded one
                chromium fonts-noto-color-emoji
                # checks of the deploy files and the package
                systemd lintian dpkg-dev openssl strace
                # the Prometheus parser the metrics test reads /metrics with
                python3-prometheus-client
                # formatting, static checks, sanitizers and fuzzing
                clang-format clang-tidy clang libclang-rt-14-dev
            )
            # Node may come from elsewhere than Debian (with its own npm); take Debian's only
            # when there is none. Debian 12's Node 18 is enough for every test.
            if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
                packages+=(nodejs npm)
            fi
            want_caddy=1
            ;;
        bench) packages+=(haproxy linux-perf valgrind strace) ;;
        *)
            echo "install-deps: unknown use '$profile' (run, test, bench)" >&2
            exit 2
            ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if ((${#missing[@]})); then
    echo "== installing ${#missing[@]} Debian packages: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    # apt-get's own output is long; one line per package set up shows that it moves.
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" 2>&1 |
        awk '/^Setting up / { sub(/ \.\.\.$/, ""); print "   " $0; fflush() }
             /^E: / { print; fflush() }' >&2
fi

# Caddy serves only to test the Caddy site blocks under deploy/. It is unpacked under
# build/tools rather than installed, since installing Debian's package would also start a web
# server on port 80.
if [ -n "$want_caddy" ] && ! command -v caddy >/dev/null 2>&1 &&
    [ ! -x "$repo/build/tools/caddy/usr/bin/caddy" ]; then
    download=$(mktemp -d)
    if (cd "$download" && apt-get download -qq caddy >/dev/null 2>&1) ||
        ("${sudo_cmd[@]}" apt-get update -qq && cd "$download" &&
            apt-get download -qq caddy >/dev/null 2>&1); then
        mkdir -p "$repo/build/tools/caddy"
        dpkg-deb -x "$download"/caddy_*.deb "$repo/build/tools/caddy"
    else
        echo "install-deps: could not fetch caddy; its deploy tests will be skipped" >&2
    fi
    rm -rf "$download"
fi

#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>, all targets or the ones named:
#   release (default), general (release without the fast paths: ZARN_FAST_PATHS=OFF), asan
#   (ASan+UBSan), tsan, fuzz (clang, libFuzzer targets).
#   bash scripts/build.sh asan zarn_indexer_ui service_tests
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
shift || true
# Sanitizer builds: -O1 with line tables is enough for readable reports and compiles in about
# half the time of -O2 -g.
sanitized=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
compiler=()
case "$flavour" in
    release) flags=(-DCMAKE_BUILD_TYPE=Release) ;;
    general) flags=(-DCMAKE_BUILD_TYPE=Release -DZARN_FAST_PATHS=OFF) ;;
    asan) flags=("${sanitized[@]}" -DZARN_SANITIZE=ON) ;;
    tsan) flags=("${sanitized[@]}" -DZARN_TSAN=ON) ;;
    fuzz)
        flags=("${sanitized[@]}" -DZARN_FUZZ=ON -DZARN_BUILD_TESTS=OFF)
        compiler=(CC=clang CXX=clang++)
        ;;
    *) echo "unknown flavour: $flavour (release, general, asan, tsan, fuzz)" >&2; exit 2 ;;
esac
dir=build/$flavour
# Configured every time (a second or so): a configure that ran before some package was installed,
# GoogleTest say, picks it up now.
if [ ! -f "$dir/build.ninja" ]; then echo "== configuring $dir" >&2; fi
env "${compiler[@]}" cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
echo "== building $dir${1:+ ($*)}" >&2
NINJA_STATUS=${NINJA_STATUS:-"[%f/%t] "} ninja -C "$dir" "$@" >&2

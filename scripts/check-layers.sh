#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own. The layers, lowest first:
#   base <- json <- openrpc <- frontend <- service;  base <- http <- frontend;  page <- frontend;
#   openrpc <- openrpc_http (the transport over plain HTTP, which no other layer uses);
#   base <- metrics <- frontend (figures counted per thread, written out at scrape time);
#   demo -> http, json, base, page.
# Tests may include anything. Only openrpc_http/ may include curl's headers. With a build
# directory, it also checks that neither the service nor the demo backend links libcurl: the
# demo is built on the HTTP server layer alone, and the service talks to its backend over a Unix
# socket only.
#
#   bash scripts/check-layers.sh [ROOT] [BUILD_DIR]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
build=${2:-}

declare -A allowed=(
    [base]="base"
    [json]="base json"
    [openrpc]="base json openrpc"
    [openrpc_http]="base json openrpc openrpc_http"
    [http]="base http"
    [metrics]="base metrics"
    [page]="page"
    [frontend]="base json openrpc http metrics page frontend"
    [service]="base json openrpc http metrics page frontend service"
    [demo]="base json http page demo"
)

status=0
for layer in "${!allowed[@]}"; do
    [ -d "$root/$layer" ] || continue
    while IFS=: read -r file line text; do
        target=${text#*\"}
        target=${target%%/*}
        case " ${allowed[$layer]} " in
            *" $target "*) ;;
            *)
                echo "check-layers: ${file#"$root"/}:$line: $layer/ may not include $target/ ($text)" >&2
                status=1
                ;;
        esac
    done < <(grep -rnE '^\s*#\s*include\s+"[a-z_]+/' "$root/$layer" --include='*.cpp' --include='*.hpp' || true)
done

for layer in "${!allowed[@]}"; do
    if [ "$layer" = openrpc_http ] || [ ! -d "$root/$layer" ]; then continue; fi
    while IFS=: read -r file line text; do
        echo "check-layers: ${file#"$root"/}:$line: only openrpc_http/ may include curl ($text)" >&2
        status=1
    done < <(grep -rnE '^\s*#\s*include\s+<curl/' "$root/$layer" --include='*.cpp' --include='*.hpp' || true)
done

if [ -n "$build" ]; then
    for program in zarn_indexer_ui zarn_indexer_demo; do
        [ -x "$build/$program" ] || continue
        if ldd "$build/$program" | grep -q libcurl; then
            echo "check-layers: $build/$program links libcurl" >&2
            status=1
        fi
    done
fi

if ((status == 0)); then echo "check-layers: every include follows the layers" >&2; fi
exit "$status"

#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own. The layers, lowest first:
#   base <- json <- openrpc <- frontend <- service;  base <- http <- frontend;  page <- frontend;
#   demo -> http, json, base, page.
# Tests may include anything. With a build directory, it also checks that the demo backend links
# no HTTP client library: it is built on the HTTP server layer alone.
#
#   bash scripts/check-layers.sh [ROOT] [BUILD_DIR]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
build=${2:-}

declare -A allowed=(
    [base]="base"
    [json]="base json"
    [openrpc]="base json openrpc"
    [http]="base http"
    [page]="page"
    [frontend]="base json openrpc http page frontend"
    [service]="base json openrpc http page frontend service"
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

if [ -n "$build" ] && [ -x "$build/zarn_indexer_demo" ]; then
    if ldd "$build/zarn_indexer_demo" | grep -q libcurl; then
        echo "check-layers: $build/zarn_indexer_demo links libcurl" >&2
        status=1
    fi
fi

if ((status == 0)); then echo "check-layers: every include follows the layers" >&2; fi
exit "$status"

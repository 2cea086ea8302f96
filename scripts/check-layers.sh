#!/usr/bin/env bash
# Checks that the virtual machine's folders include one another downward only. Reads every
# #include "kernel/srck/..." of the sources under kernel/srck (no build needed) and fails, naming
# file and line, when a folder includes a header of a floor above it, or of another folder on its
# own floor. A lower floor reaches up through a seam that the upper floor fills at start-up.
#
# The floors, ground floor first; folders on one line share a floor and include nothing of each
# other. This table is the one place the order is written.
set -euo pipefail
cd "$(dirname "$0")/.."

floors=(
    "values"
    "context"
    "logic terminal"
    "loader"
    "generator"
    "function gui"
    "session"
)

declare -A floorOf
for i in "${!floors[@]}"; do
    for folder in ${floors[$i]}; do floorOf[$folder]=$i; done
done

# The umbrella header kernel/srck/srck.h gathers every folder: it stands above the top floor, and
# no folder includes it.
floorOf[srck.h]=${#floors[@]}
folderOfPath() {
    local rest=${1#kernel/srck/}
    case "$rest" in
        srck.h) echo srck.h ;;
        */*) echo "${rest%%/*}" ;;
        *) echo "" ;;
    esac
}

failures=0
fail() {
    echo "$1" >&2
    failures=$((failures + 1))
}

while IFS= read -r -d '' file; do
    from=$(folderOfPath "$file")
    if [ -z "$from" ] || [ -z "${floorOf[$from]+set}" ]; then
        fail "$file: not in a folder of the floor table (scripts/check-layers.sh)"
        continue
    fi
    while IFS=: read -r line header; do
        to=$(folderOfPath "$header")
        if [ -z "$to" ] || [ -z "${floorOf[$to]+set}" ]; then
            fail "$file:$line: includes $header, which is in no folder of the floor table"
        elif [ "$to" != "$from" ] && [ "${floorOf[$to]}" -ge "${floorOf[$from]}" ]; then
            if [ "$to" = srck.h ]; then
                fail "$file:$line: $from includes $header, the umbrella of every floor"
            elif [ "${floorOf[$to]}" -eq "${floorOf[$from]}" ]; then
                fail "$file:$line: $from includes $header of $to, which stands beside it"
            else
                fail "$file:$line: $from includes $header of $to, a floor above it"
            fi
        fi
    done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"kernel/srck/' "$file" |
             sed 's|^\([0-9]*\):.*"\(kernel/srck/[^"]*\)".*|\1:\2|' || true)
done < <(find kernel/srck -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.y' \) \
             ! -name srck.h -print0 | sort -z)

if [ "$failures" -gt 0 ]; then
    echo "check-layers: $failures include(s) against the floor order" >&2
    exit 1
fi
echo "check-layers: every include of kernel/srck runs downward"

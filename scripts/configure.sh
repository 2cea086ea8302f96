#!/usr/bin/env bash
# Configures build/ unless it already is (cached options are kept). Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/CMakeCache.txt ] || [ $# -gt 0 ]; then
    cmake -S . -B build -G Ninja "$@"
fi

#!/usr/bin/env bash
# Configures the build directory of the configuration KALVO_BUILD names (see build-config.sh:
# build/ unless told otherwise). Extra arguments go to cmake after the configuration's options.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-config.sh
cmake -S . -B "$buildDir" -G Ninja "${buildOptions[@]}" "$@"

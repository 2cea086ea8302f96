#!/usr/bin/env bash
# Sets up a new machine and runs the main job: the kernel in the console on the sample configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/configure.sh
cmake --build build -j"$(nproc)" --target kalvohost
exec build/bin/kalvohost -debug -configFile:etc/kalvohost.properties "$@"

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Extra arguments go to ctest (-L unit, -R name).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/configure.sh
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"

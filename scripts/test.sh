#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Extra arguments go to ctest (-L unit, -R name).
# Builds the plain configuration in build/; KALVO_BUILD=sanitize builds and tests build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/build-config.sh
bash scripts/configure.sh
cmake --build "$buildDir" -j"$jobs"
ctest --test-dir "$buildDir" --output-on-failure -j"$jobs" "$@"

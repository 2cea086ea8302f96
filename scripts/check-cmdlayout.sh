#!/usr/bin/env bash
# Builds the model library's context tests under ThreadSanitizer (cmdlayout/checks, a clang build
# of its own in build-checks/) and runs them. Its import fuzzing runs with the other fuzz
# targets in scripts/check-fuzz.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S cmdlayout/checks -B build-checks -G Ninja -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-checks -j"$(nproc)"
TSAN_OPTIONS="halt_on_error=1" build-checks/cmdlayout_threads_tsan

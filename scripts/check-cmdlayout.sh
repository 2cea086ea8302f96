#!/usr/bin/env bash
# Builds the model library's clang checks (cmdlayout/checks) and runs them: the import fuzz
# target for a bounded time (seconds, default 30) and the context tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
cmake -S cmdlayout/checks -B build-checks -G Ninja -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-checks -j"$(nproc)"
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
build-checks/cmdlayout_import_fuzz -seed=1 -runs=300000 -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus" cmdlayout/checks/seeds
TSAN_OPTIONS="halt_on_error=1" build-checks/cmdlayout_threads_tsan

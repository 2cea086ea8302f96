#!/usr/bin/env bash
# Builds the ISAM engine, zistress, zisnap_test and zimap_test under ThreadSanitizer (clang,
# build-tsan/) and runs the thread-only stress: one process of four threads on two files, in each
# write mode for a bounded time (seconds per mode, default 15); then the readers over their page
# copies against a writer and over a file larger than the pool (zisnap_test, 5 s a case), and the
# readers of the files' maps (zimap_test: a file truncated under them, one that cannot be mapped).
# Any report fails. TSan sees the threads of one process only, never races between processes
# (the tests that run the engine in other processes skip under it). Reported engine races still
# open: scripts/isam-tsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-15}"
cmake -S . -B build-tsan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVO_SANITIZE=OFF -DKALVO_WERROR=OFF \
      -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build-tsan -j"$(nproc)" --target zistress zisnap_test zimap_test
work="$(mktemp -d)"
instance="isam-tsan-$$"
trap 'rm -rf "$work"; rm -f /dev/shm/kalvo."$(id -u)"."$instance"-*' EXIT
failed=0
for mode in 0 1; do
    dir="$work/writethread-$mode"
    mkdir -p "$dir/state" "$dir/run" "$dir/data"
    status=0
    KALVO_INSTANCE="$instance-$mode" KALVO_STATE_DIR="$dir/state" KALVO_RUN_DIR="$dir/run" \
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/isam-tsan.supp" \
        timeout $((seconds + 180)) build-tsan/bin/zistress --dir "$dir/data" --procs 1 --threads 4 \
        --files 2 --seconds "$seconds" --writethread "$mode" --seed "$((mode + 1))" \
        >"$dir/out" 2>"$dir/err" || status=$?
    if [ "$status" -ne 0 ] || grep -q "ThreadSanitizer" "$dir/err"; then
        echo "check-isam-tsan: WRITETHREAD $mode failed (status $status)" >&2
        cat "$dir/out" >&2
        head -c 200000 "$dir/err" >&2
        failed=1
    else
        echo "check-isam-tsan: WRITETHREAD $mode passed ($(tail -1 "$dir/out"))"
    fi
done
for test in zisnap_test zimap_test; do
    status=0
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/isam-tsan.supp" \
    KALVO_SNAP_SECONDS=5 timeout 600 build-tsan/bin/$test \
        >"$work/$test.out" 2>"$work/$test.err" || status=$?
    if [ "$status" -ne 0 ] || grep -q "ThreadSanitizer" "$work/$test.err"; then
        echo "check-isam-tsan: $test failed (status $status)" >&2
        tail -50 "$work/$test.out" >&2
        head -c 200000 "$work/$test.err" >&2
        failed=1
    else
        echo "check-isam-tsan: $test passed"
    fi
done
exit "$failed"

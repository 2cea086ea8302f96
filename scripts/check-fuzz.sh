#!/usr/bin/env bash
# Builds the fuzz targets of the readers of outside input (each folder's checks/) with clang,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/, and runs each for a
# bounded time (seconds per target, default 20) with a fixed seed from its seeds: the files in
# its checks/seeds/ and those it generates with the real writers. A crash, a leak, a time-out, a
# sanitizer report or a broken invariant fails the run and prints the reproducer.
#   bash scripts/check-fuzz.sh [seconds] [target...]
# Rerun a reproducer: build-fuzz/bin/<target> <file>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(cmdlayout_import_fuzz config_properties_fuzz zmbus_busmsg_fuzz fsi_clstream_fuzz
             registry_file_fuzz svc_files_fuzz isam_read_fuzz telnet_read_fuzz lgc_compile_fuzz
             lgc_lex_fuzz spec_load_fuzz archive_read_fuzz record_codec_fuzz compact_check_fuzz
             codeset_load_fuzz bus_request_fuzz kalvolink_reply_fuzz busd_request_fuzz
             jobrun_args_fuzz value_input_fuzz task_load_fuzz fnkey_read_fuzz
             task_parm_fuzz report_format_fuzz sql_connstr_fuzz sql_stmfull_fuzz sql_fsqlseg_fuzz
             rptopt_fuzz gui_rhint_fuzz field_edit_fuzz field_input_fuzz command_check_fuzz
             field_read_fuzz sql_fetch_fuzz sel_list_fuzz sql_genload_fuzz odbc_fetch_fuzz)
fi
seeds_of() {
    case "$1" in
        cmdlayout_import_fuzz) echo cmdlayout/checks/seeds ;;
        config_properties_fuzz) echo kernel/config/checks/seeds ;;
    esac
}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVO_FUZZ=ON -DKALVO_SANITIZE=OFF \
      -DKALVO_WERROR=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_targets

work="$(mktemp -d)"
instance="fuzz-$$"
cleanup() {
    rm -rf "$work"
    rm -f /dev/shm/kalvo."$(id -u)"."$instance".* 2>/dev/null || true
}
trap cleanup EXIT
export KALVO_INSTANCE="$instance"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
failed=0
for target in "${targets[@]}"; do
    dir="$work/$target"
    mkdir -p "$dir/corpus" "$dir/tmp" "$dir/artifacts"
    committed="$(seeds_of "$target")"
    if [ -n "$committed" ]; then cp "$committed"/* "$dir/corpus/"; fi
    status=0
    TMPDIR="$dir/tmp" KALVO_FUZZ_SEEDS="$dir/corpus" \
        timeout $((seconds + 120)) "build-fuzz/bin/$target" -seed=1 -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$dir/artifacts/" -print_final_stats=1 \
        "$dir/corpus" >"$dir/log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        failed=1
        echo "check-fuzz: $target FAILED (status $status)" >&2
        tail -n 80 "$dir/log" >&2
        for artifact in "$dir"/artifacts/*; do
            [ -e "$artifact" ] || continue
            keep="build-fuzz/reproducers/$target-$(basename "$artifact")"
            mkdir -p build-fuzz/reproducers
            cp "$artifact" "$keep"
            echo "check-fuzz: reproducer ($(stat -c %s "$artifact") bytes), kept as $keep;" \
                 "rerun: build-fuzz/bin/$target $keep" >&2
            od -A x -t x1z -v "$artifact" | head -n 64 >&2
        done
    else
        echo "check-fuzz: $target passed ($(grep -ao 'stat::number_of_executed_units: [0-9]*' "$dir/log" | grep -o '[0-9]*$') runs in ${seconds} s)"
    fi
done
exit "$failed"

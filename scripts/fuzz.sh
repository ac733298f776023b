#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan+UBSan, libFuzzer) in build-fuzz/ and runs each one on a copy of its
# seeds; fails when any target finds a crash, a leak, undefined behaviour, a hang or runaway memory.
#
#   scripts/fuzz.sh [--seconds N] [--parse-seconds N] [--runs N] [--jobs J] [target ...]
#
# --seconds  time per target over sockets (default 60); --runs: stop a target after this many inputs as well
# --parse-seconds  time per in-process target, fuzz_parse_* (default 5, or --seconds when only that is given)
# --jobs     targets run at once (default: all of them, at most the number of cores)
# The grown corpus and any finding stay in build-fuzz/fuzz-work/<target>/ for the next run and for a look.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

seconds=60
parse_seconds=
runs=
jobs=
targets=()
while [ $# -gt 0 ]; do
    case $1 in
    --seconds) seconds=$2; [ -n "$parse_seconds" ] || parse_seconds=$2; shift 2 ;;
    --parse-seconds) parse_seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
    esac
done

# An in-process target runs thousands of inputs where one over sockets runs one: seconds are enough.
[ -n "$parse_seconds" ] || parse_seconds=5
build=$top/build-fuzz
werror=OFF
[ -n "${CI:-}" ] && werror=ON
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWISPLINE_FUZZ=ON -DWISPLINE_BUILD_TESTS=OFF -DWISPLINE_WERROR="$werror" >/dev/null
cmake --build "$build" -j "$(nproc)"

if [ ${#targets[@]} -eq 0 ]; then
    for f in "$top"/tests/fuzz/fuzz_*.cpp; do
        targets+=("$(basename "$f" .cpp)")
    done
fi
[ -n "$jobs" ] || jobs=$(( ${#targets[@]} < $(nproc) ? ${#targets[@]} : $(nproc) ))

# The largest legal input is a whole packet (65535 bytes and its length) behind a greeting or a destination line.
max_len=70000
run_one() {
    local t=$1 work=$build/fuzz-work/$1 time=$seconds
    case $t in fuzz_parse_*) time=$parse_seconds ;; esac
    mkdir -p "$work/corpus" "$work/findings"
    cp -n "$top/tests/fuzz/corpus/$t/"* "$work/corpus/" 2>/dev/null || true
    local args=(-max_len=$max_len -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=20
        -max_total_time="$time" -print_final_stats=1 -artifact_prefix="$work/findings/")
    [ -f "$top/tests/fuzz/dict/$t.dict" ] && args+=(-dict="$top/tests/fuzz/dict/$t.dict")
    [ -n "$runs" ] && args+=(-runs="$runs")
    # Each target runs in a folder of its own: some of the code under test reads files relative to it.
    (cd "$work" &&
        ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1" \
        LSAN_OPTIONS="suppressions=$top/tests/support/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "$build/tests/fuzz/$t" "${args[@]}" corpus >"$work/log" 2>&1)
}

status=0
pids=()
names=()
finish_one() {
    local pid=$1 t=$2 rc=0
    wait "$pid" || rc=$?
    local log=$build/fuzz-work/$t/log
    local execs rate rss
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
    if [ $rc -eq 0 ]; then
        printf '%-22s ok      %10s inputs  %6s/s  peak %s MB\n' "$t" "${execs:-?}" "${rate:-?}" "${rss:-?}"
    else
        status=1
        printf '%-22s FAILED  (exit %d) %s inputs; log and input in %s\n' "$t" "$rc" "${execs:-?}" \
            "$build/fuzz-work/$t"
        grep -m1 -E 'ERROR: |SUMMARY: |fuzz_[a-z_]+: ' "$log" || true
        tail -n 40 "$log" | sed 's/^/    /'
    fi
}

echo "== fuzz: ${#targets[@]} targets, ${seconds}s each (in process ${parse_seconds}s)${runs:+ or $runs inputs}, $jobs at a time"
for t in "${targets[@]}"; do
    if [ ! -x "$build/tests/fuzz/$t" ]; then
        echo "fuzz: no target $t" >&2
        exit 2
    fi
    if [ ${#pids[@]} -ge "$jobs" ]; then
        finish_one "${pids[0]}" "${names[0]}"
        pids=("${pids[@]:1}")
        names=("${names[@]:1}")
    fi
    run_one "$t" &
    pids+=($!)
    names+=("$t")
done
for i in "${!pids[@]}"; do
    finish_one "${pids[$i]}" "${names[$i]}"
done
exit $status

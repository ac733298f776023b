#!/usr/bin/env bash
# Runs the SAM-layer and core suites under valgrind's memcheck on a plain build and fails on any invalid read,
# write or free. Qt is not instrumented by the sanitizers, so only this sees our code freeing what Qt still uses.
#
#   valgrind.sh                  every SAM-layer and core suite, the private-i2pd ones included
#   valgrind.sh --no-bridge      without the suites that start a private i2pd
#   valgrind.sh tst_session ...  only the named suites
#
# Builds in build-valgrind (RelWithDebInfo, no sanitizers). Logs go to build-valgrind/valgrind-logs. Under
# valgrind the code runs 20 to 50 times slower, so a suite may miss one of its timeouts: such failures are
# listed, but only memory errors make the script fail.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build-valgrind"

bridge=yes
names=()
for arg in "$@"; do
    case $arg in
    --no-bridge) bridge=no ;;
    -h | --help)
        sed -n '5,7p' "${BASH_SOURCE[0]}" | sed 's/^#  */usage: /'
        exit 0
        ;;
    -*)
        echo "valgrind.sh: unknown option $arg" >&2
        exit 2
        ;;
    *) names+=("$arg") ;;
    esac
done

if ! command -v valgrind >/dev/null; then
    echo "valgrind.sh: valgrind is missing (apt-get install valgrind)" >&2
    exit 2
fi

echo "== building (RelWithDebInfo, no sanitizers) in $build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

suites=()
if [ ${#names[@]} -gt 0 ]; then
    for name in "${names[@]}"; do
        found=$(find "$build/tests/sam" "$build/tests/core" -maxdepth 1 -type f -executable -name "$name" | head -n 1)
        [ -n "$found" ] || { echo "valgrind.sh: no suite $name in tests/sam or tests/core" >&2; exit 2; }
        suites+=("$found")
    done
else
    while IFS= read -r suite; do
        case $(basename "$suite") in
        *_bridge) [ "$bridge" = yes ] || continue ;;
        esac
        suites+=("$suite")
    done < <(find "$build/tests/sam" "$build/tests/core" -maxdepth 1 -type f -executable -name 'tst_*' | sort)
fi

logs="$build/valgrind-logs"
rm -rf "$logs"
mkdir -p "$logs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work"
export WISPLINE_SOURCE_DIR="$top" WISPLINE_BUILD_DIR="$build"
# Code that the regular-expression JIT writes reads ahead in 16-byte loads, which memcheck takes as invalid.
export QT_ENABLE_REGEXP_JIT=0

memory_errors=0
failed=()
started=$(date +%s)
for suite in "${suites[@]}"; do
    name=$(basename "$suite")
    begin=$(date +%s)
    set +e
    (cd "$work" && valgrind --tool=memcheck --leak-check=no --error-limit=no --num-callers=30 \
        --log-file="$logs/$name.%p.log" "$suite" >"$logs/$name.out" 2>&1)
    status=$?
    set -e
    errors=$(cat "$logs/$name".*.log | grep -cE "Invalid (read|write|free)|Mismatched free" || true)
    summary=$(grep -h "ERROR SUMMARY" "$logs/$name".*.log | head -n 1 | sed 's/^==[0-9]*== //')
    printf '%-28s %4ss  exit %-3s %s\n' "$name" "$(($(date +%s) - begin))" "$status" "$summary"
    if [ "$errors" -gt 0 ]; then
        memory_errors=$((memory_errors + errors))
        grep -hE -A12 "Invalid (read|write|free)|Mismatched free" "$logs/$name".*.log | head -n 40
    fi
    [ "$status" -eq 0 ] || failed+=("$name")
done

echo
echo "== $((${#suites[@]})) suites in $(($(date +%s) - started)) s; logs in $logs"
if [ ${#failed[@]} -gt 0 ]; then
    echo "suites that failed under valgrind (timeouts are likely at this speed): ${failed[*]}"
fi
if [ "$memory_errors" -gt 0 ]; then
    echo "valgrind.sh: $memory_errors invalid reads, writes or frees" >&2
    exit 1
fi
echo "no invalid read, write or free"

#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Wispline twice (plain, and with ASan+UBSan) and runs every test in both,
# then runs every fuzz target over sockets for a minute and every in-process one for a few seconds.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
bash scripts/setup.sh

# The house rules first: they fail in a second, before any build.
bash scripts/check-format.sh
bash scripts/check-layers.sh

jobs=$(nproc)
werror=OFF
[ -n "${CI:-}" ] && werror=ON

configure_and_build() {
    local dir=$1
    shift
    cmake -S "$top" -B "$dir" -G Ninja -DWISPLINE_WERROR="$werror" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DWISPLINE_SANITIZE=ON

status=0
echo "== tests: plain build"
(cd build && ctest --output-on-failure -j "$jobs") || status=1
echo "== tests: sanitizer build"
(cd build-asan &&
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1" \
    LSAN_OPTIONS="suppressions=$top/tests/support/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --output-on-failure -j "$jobs") || status=1
echo "== fuzz: every target over sockets for a minute, in process for a few seconds"
bash scripts/fuzz.sh --seconds "${WISPLINE_FUZZ_SECONDS:-60}" --parse-seconds "${WISPLINE_FUZZ_PARSE_SECONDS:-5}" ||
    status=1
exit $status

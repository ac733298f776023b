#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench) and runs them against private i2pd routers; prints their figures.
#
#   bench.sh                      every benchmark with its defaults
#   bench.sh chat [options]       chat round trips only (bench_chat --help lists the options)
#   bench.sh filetransfer [opts]  file transfers only (bench_filetransfer --help lists the options)
#   bench.sh offers [--offers N]  memory while one peer makes N offers that end without a file (default 10000)
#   bench.sh online [options]     going online with many contacts (bench_online --help lists the options)
#
# Each benchmark starts and stops its own routers (or scripted bridge) on free loopback ports; nothing else on the
# machine is used.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build-bench"

what=${1:-all}
[ $# -gt 0 ] && shift
case $what in
all | chat | filetransfer | offers | online) ;;
-h | --help)
    sed -n '4,7p' "${BASH_SOURCE[0]}" | sed 's/^#  */usage: /'
    exit 0
    ;;
*)
    echo "bench.sh: unknown benchmark \"$what\" (chat, filetransfer, offers, online or none for all)" >&2
    exit 2
    ;;
esac
if [ "$what" = all ] && [ $# -gt 0 ]; then
    echo "bench.sh: options go with one benchmark: bench.sh chat|filetransfer|offers|online [options]" >&2
    exit 2
fi

if [ ! -x /usr/sbin/i2pd ]; then
    echo "bench.sh: /usr/sbin/i2pd is missing: the benchmarks need Debian's package i2pd (scripts/setup.sh installs it)" >&2
    exit 2
fi

echo "== building (Release) in $build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWISPLINE_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target bench_chat bench_filetransfer bench_transferoffers bench_online -j "$(nproc)" >/dev/null

# The programs read a few settings from the working directory: give them an empty one of their own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work"
export WISPLINE_SOURCE_DIR="$top" WISPLINE_BUILD_DIR="$build"

status=0
if [ "$what" = all ] || [ "$what" = chat ]; then
    echo
    echo "== chat round trips: two cores in one process against a bare SAM echo"
    "$build/bench/bench_chat" "$@" || status=$?
fi
if [ "$what" = all ] || [ "$what" = filetransfer ]; then
    echo
    echo "== file transfer: sender and receiver in two processes against bare SAM streams"
    "$build/bench/bench_filetransfer" "$@" || status=$?
fi
if [ "$what" = all ] || [ "$what" = offers ]; then
    echo
    echo "== memory of the program while one peer makes offers that end without a file (scripted bridge)"
    "$build/bench/bench_transferoffers" "$@" || status=$?
fi
if [ "$what" = all ] || [ "$what" = online ]; then
    echo
    echo "== going online: 1000 contacts against a scripted bridge that accepts slowly"
    "$build/bench/bench_online" "$@" || status=$?
fi
exit $status

#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench) and runs them against private i2pd routers; prints their figures.
#
#   bench.sh                      every benchmark with its defaults
#   bench.sh chat [options]       chat round trips only (bench_chat --help lists the options)
#   bench.sh filetransfer [opts]  file transfers only (bench_filetransfer --help lists the options)
#   bench.sh startup [options]    whole-program start-up with long contact lists (bench_startup --help)
#   bench.sh reads [options]      a 64 KiB packet in 1-byte reads against a bare reader (bench_reads --help)
#   bench.sh soak [options]       a core flooded by callers: memory and event-loop delay (bench_soak --help)
#   bench.sh offers [--offers N]  memory while one peer makes N offers that end without a file (default 10000)
#   bench.sh online [options]     going online with many contacts (bench_online --help lists the options)
#   bench.sh list [options]       the contact list under Xvfb: online, unreachable, flood, descriptors (--help)
#   bench.sh chatwindow [options] the chat window opened on long histories and left open (bench_chatwindow --help)
#
# chat and filetransfer start and stop their own routers on free loopback ports, startup names a port that
# refuses, the others a scripted bridge of their own; list, startup and chatwindow also a private Xvfb; nothing
# else on the machine is used.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build-bench"

# Each benchmark: its name, its program, and the heading its figures go under; run in this order.
names=(chat filetransfer offers online list startup reads soak chatwindow)
declare -A program=(
    [chat]=bench_chat [filetransfer]=bench_filetransfer [offers]=bench_transferoffers [online]=bench_online
    [list]=bench_contactlist [startup]=bench_startup [reads]=bench_reads [soak]=bench_soak
    [chatwindow]=bench_chatwindow
)
declare -A heading=(
    [chat]="chat round trips: two cores in one process against a bare SAM echo"
    [filetransfer]="file transfer: sender and receiver in two processes against bare SAM streams"
    [offers]="memory of the program while one peer makes offers that end without a file (scripted bridge)"
    [online]="going online: 1000 contacts against a scripted bridge that accepts slowly"
    [list]="the contact list: the built program under Xvfb, a scripted bridge playing every contact"
    [startup]="start-up: the built program under a private Xvfb until its window answers, and its main window alone"
    [reads]="reads: a 64 KiB packet through a data stream and its packet manager against a bare socket reader"
    [soak]="soak: a core flooded by callers that never stop writing and never read"
    [chatwindow]="chat window: opened on a long history under Xvfb and offscreen, and open under Xvfb while 20 000 lines arrive"
)

what=${1:-all}
[ $# -gt 0 ] && shift
case $what in
-h | --help)
    sed -n '4,13p' "${BASH_SOURCE[0]}" | sed 's/^#  */usage: /'
    exit 0
    ;;
esac
if [ "$what" != all ] && [ -z "${program[$what]:-}" ]; then
    echo "bench.sh: unknown benchmark \"$what\" ($(IFS=,; echo "${names[*]}" | sed 's/,/, /g') or none for all)" >&2
    exit 2
fi
if [ "$what" = all ] && [ $# -gt 0 ]; then
    echo "bench.sh: options go with one benchmark: bench.sh $(IFS='|'; echo "${names[*]}") [options]" >&2
    exit 2
fi

if [ ! -x /usr/sbin/i2pd ]; then
    echo "bench.sh: /usr/sbin/i2pd is missing: the benchmarks need Debian's package i2pd (scripts/setup.sh installs it)" >&2
    exit 2
fi

echo "== building (Release) in $build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWISPLINE_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target "${program[@]}" -j "$(nproc)" >/dev/null

# The programs read a few settings from the working directory: give them an empty one of their own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work"
export WISPLINE_SOURCE_DIR="$top" WISPLINE_BUILD_DIR="$build"

status=0
echo "== machine load: $(uptime)"
for name in "${names[@]}"; do
    [ "$what" = all ] || [ "$what" = "$name" ] || continue
    echo
    echo "== ${heading[$name]}"
    "$build/bench/${program[$name]}" "$@" || status=$?
done
echo
echo "== machine load: $(uptime)"
exit $status

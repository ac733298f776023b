#!/usr/bin/env bash
# Starts, stops and probes a private i2pd on loopback whose SAM bridge serves the tests and local runs.
#
#   i2pd-bridge.sh start --port N --dir D [--owner PID] [--timeout S]
#   i2pd-bridge.sh stop --dir D
#   i2pd-bridge.sh check --port N
#
# start writes D/i2pd.conf from scripts/i2pd/i2pd.conf.in, runs /usr/sbin/i2pd in the background with all of
# its state in D, and returns once SAM on 127.0.0.1:N answers HELLO with OK. With --owner the router is
# stopped as soon as that process is gone, so that a crashed or killed test leaves no router behind.
# Exit status: 0 success, 1 failure, 2 bad usage, 3 the SAM port (or the UDP port below it) is taken.
set -euo pipefail

readonly I2PD=/usr/sbin/i2pd
readonly CERTS=/usr/share/i2pd/certificates
readonly HELLO_LINE='HELLO VERSION MIN=3.0 MAX=3.0'
TEMPLATE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/i2pd/i2pd.conf.in"
readonly TEMPLATE

die() {
    local status=$1
    shift
    echo "i2pd-bridge: $*" >&2
    exit "$status"
}

usage() {
    sed -n '4,6p' "${BASH_SOURCE[0]}" | sed 's/^#  */usage: /' >&2
    exit 2
}

valid_port() { [[ $1 =~ ^[0-9]+$ ]] && ((10#$1 >= 1 && 10#$1 <= 65535)); }

# 0 when a SAM bridge on the port answers HELLO with OK within 3 s.
hello() (
    exec 2>/dev/null
    exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
    printf '%s\n' "$HELLO_LINE" >&3
    IFS= read -r -t 3 reply <&3 || exit 1
    [[ $reply == "HELLO REPLY RESULT=OK"* ]]
)

# The inodes of the sockets that listen on a TCP port, on any address and either IP version.
listening_inodes() {
    local hex table _ address state inode
    hex=$(printf '%04X' "$1")
    for table in /proc/net/tcp /proc/net/tcp6; do
        [[ -r $table ]] || continue
        while read -r _ address _ state _ _ _ _ _ inode _; do
            [[ $state == 0A && ${address##*:} == "$hex" ]] && echo "$inode"
        done < <(tail -n +2 "$table")
    done
    return 0
}

port_in_use() { [[ -n $(listening_inodes "$1") ]]; }

udp_port_in_use() {
    local hex table _ address
    hex=$(printf '%04X' "$1")
    for table in /proc/net/udp /proc/net/udp6; do
        [[ -r $table ]] || continue
        while read -r _ address _; do
            [[ ${address##*:} == "$hex" ]] && return 0
        done < <(tail -n +2 "$table")
    done
    return 1
}

# A zombie counts as gone: nothing may reap an orphaned router here.
alive() {
    local stat
    [[ -r /proc/$1/stat ]] || return 1
    stat=$(<"/proc/$1/stat") || return 1
    stat=${stat##*) }
    [[ ${stat%% *} != Z ]]
}

# Guards against a PID that was recycled since the router wrote it.
is_router_of() {
    local cmdline
    cmdline=$(tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null) || return 1
    grep -qxF -- "--datadir=$2" <<<"$cmdline"
}

owns_listener() {
    local pid=$1 port=$2 inode fd
    for inode in $(listening_inodes "$port"); do
        for fd in /proc/"$pid"/fd/*; do
            [[ $(readlink "$fd" 2>/dev/null) == "socket:[$inode]" ]] && return 0
        done
    done
    return 1
}

# A port for the router's own transport, below the kernel's range for outgoing connections.
pick_router_port() {
    local sam_port=$1 port
    for _ in $(seq 1 100); do
        port=$((20000 + RANDOM % 12000))
        ((port != sam_port)) && ! port_in_use "$port" && {
            echo "$port"
            return 0
        }
    done
    die 1 "found no free port for the router's transport"
}

# SIGTERM first; this i2pd hangs on it while a SAM session is open, hence SIGKILL after about 3 s.
end_router() {
    local pid=$1
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 60); do
        alive "$pid" || return 0
        sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
        alive "$pid" || return 0
        sleep 0.05
    done
    return 1
}

log_tail() {
    if [[ -s $1/i2pd.log || -s $1/i2pd.out ]]; then
        echo "last lines of the router's log in $1:"
        cat "$1/i2pd.log" "$1/i2pd.out" 2>/dev/null | tail -n 15
    fi
}

watch_owner() {
    local owner=$1 pid=$2
    trap '' INT HUP TERM
    while alive "$owner" && alive "$pid"; do
        sleep 1
    done
    if alive "$pid"; then
        end_router "$pid" || true
    fi
}

cmd_start() {
    local port='' dir='' owner='' timeout=20
    while (($#)); do
        case $1 in
        --port) port=${2-} && shift 2 ;;
        --dir) dir=${2-} && shift 2 ;;
        --owner) owner=${2-} && shift 2 ;;
        --timeout) timeout=${2-} && shift 2 ;;
        *) usage ;;
        esac
    done
    [[ -n $port && -n $dir ]] || usage
    valid_port "$port" || die 2 "not a port number: $port"
    port=$((10#$port))
    [[ -z $owner || $owner =~ ^[0-9]+$ ]] || die 2 "not a process id: $owner"
    [[ $timeout =~ ^[0-9]+$ ]] || die 2 "not a number of seconds: $timeout"
    [[ -x $I2PD ]] || die 1 "$I2PD is missing; install Debian's package i2pd (scripts/setup.sh does)"
    [[ -r $TEMPLATE ]] || die 1 "configuration template $TEMPLATE is missing"

    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    local pidfile=$dir/i2pd.pid old
    if [[ -f $pidfile ]]; then
        old=$(<"$pidfile")
        if [[ $old =~ ^[0-9]+$ ]] && alive "$old" && is_router_of "$old" "$dir"; then
            die 1 "a router already runs on $dir (PID $old)"
        fi
    fi
    port_in_use "$port" && die 3 "port $port is already in use"
    # This i2pd always binds SAM's datagram socket to the UDP port just below the SAM port.
    udp_port_in_use "$((port - 1))" && die 3 "UDP port $((port - 1)), which SAM takes for datagrams, is already in use"

    local router_port
    router_port=$(pick_router_port "$port")
    mkdir -p "$dir/tunnels.d"
    : >"$dir/tunnels.conf"
    sed -e "s/@SAM_PORT@/$port/g" -e "s/@ROUTER_PORT@/$router_port/g" "$TEMPLATE" >"$dir/i2pd.conf"
    : >"$dir/i2pd.log"
    : >"$dir/i2pd.out"

    # A session of its own: a Ctrl-C meant for the caller must not catch the router half-way.
    setsid "$I2PD" --conf="$dir/i2pd.conf" --datadir="$dir" --logfile="$dir/i2pd.log" \
        --pidfile="$pidfile" --tunconf="$dir/tunnels.conf" --tunnelsdir="$dir/tunnels.d" \
        --certsdir="$CERTS" </dev/null >>"$dir/i2pd.out" 2>&1 &
    local pid=$!
    echo "$pid" >"$pidfile"
    if [[ -n $owner ]]; then
        watch_owner "$owner" "$pid" </dev/null >/dev/null 2>&1 &
        disown
    fi

    local deadline=$((SECONDS + timeout))
    while :; do
        if ! alive "$pid"; then
            die 1 "i2pd ended during start-up. $(log_tail "$dir")"
        fi
        if grep -q 'Exception in SAM bridge' "$dir/i2pd.log" 2>/dev/null; then
            end_router "$pid" || true
            die 3 "i2pd could not open SAM on 127.0.0.1:$port. $(log_tail "$dir")"
        fi
        # Another program may have taken the port meanwhile; its answer must not pass for ours.
        if owns_listener "$pid" "$port" && hello "$port"; then
            break
        fi
        if ((SECONDS >= deadline)); then
            end_router "$pid" || true
            if port_in_use "$port"; then
                die 3 "port $port is held by another program"
            fi
            die 1 "no 'HELLO REPLY RESULT=OK' on 127.0.0.1:$port within $timeout s. $(log_tail "$dir")"
        fi
        sleep 0.1
    done
    echo "i2pd-bridge: router $pid serves SAM on 127.0.0.1:$port, data in $dir"
}

cmd_stop() {
    local dir=''
    while (($#)); do
        case $1 in
        --dir) dir=${2-} && shift 2 ;;
        *) usage ;;
        esac
    done
    [[ -n $dir ]] || usage
    [[ -d $dir ]] || die 1 "no such folder: $dir"
    dir=$(cd "$dir" && pwd)
    local pidfile=$dir/i2pd.pid pid
    if [[ ! -f $pidfile ]]; then
        echo "i2pd-bridge: no router was started on $dir"
        return 0
    fi
    pid=$(<"$pidfile")
    if ! [[ $pid =~ ^[0-9]+$ ]] || ! alive "$pid" || ! is_router_of "$pid" "$dir"; then
        rm -f "$pidfile"
        echo "i2pd-bridge: the router of $dir is not running"
        return 0
    fi
    end_router "$pid" || die 1 "router $pid did not end even after SIGKILL"
    rm -f "$pidfile"
    echo "i2pd-bridge: router $pid stopped"
}

cmd_check() {
    local port=''
    while (($#)); do
        case $1 in
        --port) port=${2-} && shift 2 ;;
        *) usage ;;
        esac
    done
    [[ -n $port ]] || usage
    valid_port "$port" || die 2 "not a port number: $port"
    hello "$((10#$port))" || die 1 "no SAM bridge answers HELLO with OK on 127.0.0.1:$port"
    echo "i2pd-bridge: SAM on 127.0.0.1:$port answers HELLO with OK"
}

(($#)) || usage
command=$1
shift
case $command in
start) cmd_start "$@" ;;
stop) cmd_stop "$@" ;;
check) cmd_check "$@" ;;
*) usage ;;
esac

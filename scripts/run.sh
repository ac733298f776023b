#!/usr/bin/env bash
# Sets up and builds Wispline, then starts it on the user's router, or a trial of two clients on a private one.
#
#   run.sh [--trial] [options for the program...]
#
# The program asks the SAM bridge of [Network] SamHost/SamPort in the application.ini beside it (default
# 127.0.0.1:7656). When that bridge answers HELLO, the program starts on it, in its own folder. When none
# answers (the script says whether anything holds the port), or with --trial, two instances start on a
# private i2pd on loopback that reaches no other machine, each from a folder of its own under build/trial
# (first, second) holding the other as a contact; the router stops once both have ended. One trial runs at a
# time: a second run says so and leaves the first alone.
#
# For the tests: WISPLINE_PROGRAM names a built program to start instead (no set-up, no build), and
# WISPLINE_TRIAL_DIR the folder of the trial.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

trial=false
if [[ ${1-} == --trial ]]; then
    trial=true
    shift
fi

if [[ -n ${WISPLINE_PROGRAM-} ]]; then
    program=$WISPLINE_PROGRAM
else
    bash "$top/scripts/setup.sh"
    cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    # The program alone: the tests and benchmarks are scripts/test.sh's and scripts/bench.sh's to build.
    cmake --build "$top/build" -j "$(nproc)" --target wispline
    program=$top/build/gui/wispline
fi
[[ -x $program ]] || {
    echo "run.sh: $program is not there or not executable" >&2
    exit 1
}
program_dir=$(cd "$(dirname "$program")" && pwd)
trial_dir=${WISPLINE_TRIAL_DIR:-$top/build/trial}

# A value of the program's application.ini as QSettings stores it ([%General] is the group General).
ini_value() {
    local file=$1 group=$2 key=$3
    [[ -r $file ]] || return 0
    awk -v group="[$group]" -v key="$key" '
        { sub(/\r$/, "") }
        /^[ \t]*\[/ { gsub(/[ \t]/, ""); inside = ($0 == group); next }
        inside {
            name = $0; sub(/[ \t]*=.*/, "", name); gsub(/^[ \t]+/, "", name)
            if (name != key || index($0, "=") == 0) next
            value = substr($0, index($0, "=") + 1)
            gsub(/^[ \t]+|[ \t]+$/, "", value)
            if (value ~ /^".*"$/) value = substr(value, 2, length(value) - 2)
            print value; exit
        }' "$file"
}

# What holds host:port, asked with a HELLO: "sam" for a SAM bridge that takes it, "none" when nothing takes
# the connection, else "other" and the start of the first line that came back (nothing when none came in 3 s).
sam_probe() {
    timeout 5 bash -c '
        exec 2>/dev/null
        exec 3<>"/dev/tcp/$0/$1" || { echo none; exit; }
        printf "HELLO VERSION MIN=3.0 MAX=3.1\n" >&3
        reply=
        IFS= read -r -t 3 -n 512 reply <&3
        if [[ $reply == "HELLO REPLY RESULT=OK"* ]]; then echo sam; else echo "other $reply"; fi' "$1" "$2" ||
        echo none
}

# Two fresh destinations from the bridge on 127.0.0.1:port, one "PUBLIC PRIVATE" line each.
generate_keys() {
    local port=$1 reply
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'HELLO VERSION MIN=3.0 MAX=3.1\n' >&3
    IFS= read -r -t 10 reply <&3 || return 1
    [[ $reply == "HELLO REPLY RESULT=OK"* ]] || return 1
    for _ in 1 2; do
        printf 'DEST GENERATE\n' >&3
        IFS= read -r -t 10 reply <&3 || return 1
        reply=${reply%$'\r'}
        # A public destination is 516 characters of I2P Base64 ending in AAAA, and begins its private key.
        [[ $reply =~ ^DEST\ REPLY\ PUB=([A-Za-z0-9~=-]{512}AAAA)\ PRIV=([A-Za-z0-9~=-]+)$ ]] || return 1
        [[ ${BASH_REMATCH[2]} == "${BASH_REMATCH[1]}"* ]] || return 1
        echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
    done
    exec 3>&-
}

# A program folder of the trial: the program (its folder is where it reads its files), application.ini on
# the private router with zero-hop tunnels, and users.config holding the other instance.
prepare_folder() {
    local name=$1 port=$2 private_key=$3 contact=$4 contact_destination=$5
    local dir=$trial_dir/$name
    mkdir -p "$dir"
    rm -f "$dir/wispline" "$dir/application.ini" "$dir/users.config"
    ln "$program" "$dir/wispline" 2>/dev/null || cp -p "$program" "$dir/wispline"
    if [[ -f $program_dir/about.html ]]; then
        cp "$program_dir/about.html" "$dir/about.html"
    fi
    # Both files hold what only their owner may read, as the program keeps them.
    (
        umask 077
        # Only zero-hop tunnels come up without peers, and a local session takes calls only with a lease set
        # of type 1. The tunnel lengths are the settings dialog's, which composes the options anew on OK.
        cat >"$dir/application.ini" <<EOF
[%General]
Waittime_between_rechecking_offline_users=5000

[Network]
SamHost=127.0.0.1
SamPort=$port
inbound.length=0
outbound.length=0
SessionOptionString="inbound.nickname=$name inbound.quantity=1 inbound.length=0 outbound.quantity=1 outbound.length=0 i2cp.leaseSetType=1"
SamPrivKey="$private_key"
EOF
        printf 'Nick:\t%s\r\nI2PDest:\t%s\r\nInvisible:\tfalse\r\n' "$contact" "$contact_destination" \
            >"$dir/users.config"
    )
}

router_dir=$trial_dir/router
pids=()
router_started=false

end_trial() {
    local pid
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    # Only a router of this run: a router of the folder that another trial started stays.
    if $router_started; then
        bash "$top/scripts/i2pd-bridge.sh" stop --dir "$router_dir" >/dev/null || true
    fi
}

# One trial at a time in a trial folder: its folders and its router belong to the run that holds the lock,
# which ends with that run however it ends. Nothing started from here keeps the lock's descriptor.
lock_trial() {
    local lock=$trial_dir/trial.lock holder
    mkdir -p "$trial_dir"
    exec 9<>"$lock"
    if ! flock -n 9; then
        holder=$(tr -cd '0-9' <"$lock" 2>/dev/null || true)
        echo "run.sh: a trial already runs in $trial_dir${holder:+ (run.sh, PID $holder)}; it is left as it is." >&2
        echo "run.sh: close both of its windows, then start the trial again." >&2
        exit 1
    fi
    echo "$$" >"$lock"
}

run_trial() {
    lock_trial
    trap end_trial EXIT
    trap 'exit 130' INT TERM HUP
    # The router ends with this script even when it is killed (--owner).
    local port status=3
    for _ in 1 2 3 4 5; do
        port=$((20000 + RANDOM % 12000))
        status=0
        bash "$top/scripts/i2pd-bridge.sh" start --port "$port" --dir "$router_dir" --owner $$ >/dev/null 9>&- ||
            status=$?
        ((status == 3)) || break
    done
    ((status == 0)) || {
        echo "run.sh: the trial's router did not start" >&2
        exit 1
    }
    router_started=true
    local keys first second
    keys=$(generate_keys "$port") || {
        echo "run.sh: the trial's router gave no keys" >&2
        exit 1
    }
    first=$(sed -n 1p <<<"$keys")
    second=$(sed -n 2p <<<"$keys")
    prepare_folder first "$port" "${first#* }" second "${second%% *}"
    prepare_folder second "$port" "${second#* }" first "${first%% *}"
    echo "run.sh: trial: pick Online in both windows (first, second), then chat and send files between them."
    echo "run.sh: this private router has no peers, so only zero-hop tunnels come up. Settings' OK in a trial"
    echo "run.sh: window writes tunnels of at least one hop (its range is 1 to 3): that instance then cannot come"
    echo "run.sh: online again in this trial. The next trial writes zero-hop tunnels again."

    local name
    for name in first second; do
        (cd "$trial_dir/$name" && exec ./wispline "$@") 9>&- &
        pids+=($!)
    done
    local result=0 pid code
    for pid in "${pids[@]}"; do
        code=0
        wait "$pid" || code=$?
        ((result != 0)) || result=$code
    done
    pids=()
    exit "$result"
}

if ! $trial; then
    host=$(ini_value "$program_dir/application.ini" Network SamHost)
    port=$(ini_value "$program_dir/application.ini" Network SamPort)
    host=${host:-127.0.0.1}
    port=${port:-7656}
    answer=none
    if [[ $host =~ ^[A-Za-z0-9.:-]+$ && $port =~ ^[0-9]{1,5}$ ]]; then
        answer=$(sam_probe "$host" "$port")
    fi
    if [[ $answer == sam ]]; then
        # The program reads the debug log's bound and the default sounds from its working folder.
        cd "$program_dir"
        exec "$program_dir/$(basename "$program")" "$@"
    fi
    if [[ $answer == none ]]; then
        echo "run.sh: no I2P router answers SAM on $host:$port, so this is a trial: two clients on a private router."
        echo "run.sh: for real use start Debian's router (sudo systemctl enable --now i2pd) and run scripts/run.sh again."
    else
        # Shown as it came, but only its printable characters and not without end.
        reply=${answer#other}
        reply=${reply# }
        reply=${reply%$'\r'}
        reply=$(printf '%s' "$reply" | LC_ALL=C tr -c '[:print:]' '?' | head -c 120)
        if [[ -n $reply ]]; then
            echo "run.sh: $host:$port is taken by something that is not a SAM v3 bridge: to a HELLO it answered \"$reply\"."
        else
            echo "run.sh: $host:$port is taken by something that is not a SAM v3 bridge: it took the connection and answered no HELLO."
        fi
        echo "run.sh: no router can open SAM on that port while it is taken: end what holds it, or give [Network] SamPort"
        echo "run.sh: in $program_dir/application.ini the port of your router's SAM bridge. Meanwhile this is a trial."
    fi
fi
run_trial "$@"

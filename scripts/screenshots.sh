#!/usr/bin/env bash
# Takes the README's screenshots on a private X server, one function per window:
#   scripts/screenshots.sh [settings ...]     (no name: every window)
# Pictures go to docs/screenshots/. Needs a build in build/ (made if missing), Xvfb, xdotool and imagemagick.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
build=${WISPLINE_BUILD_DIR:-$top/build}
out=$top/docs/screenshots
mkdir -p "$out"

work=$(mktemp -d)
xpid=
cleanup() {
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A display of our own, so that nothing of the user's desktop shows and no desktop dialog appears.
start_x() {
    local n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xpid=$!
    export DISPLAY=":$n"
    for _ in $(seq 100); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done
    unset XDG_CURRENT_DESKTOP QT_QPA_PLATFORM
    export QT_QPA_PLATFORM=xcb LANG=C.UTF-8
}

# Waits for a top-level window with the exact title, then saves it as a PNG.
shoot_window() {
    local title=$1 file=$2 wid
    wid=$(timeout 20 xdotool search --sync --onlyvisible --name "^${title}\$" | head -1)
    sleep 0.7 # the first paint after mapping
    import -window "$wid" "$file"
    echo "screenshots: $file"
}

shot_settings() {
    local dir=$work/settings pages=(general network user-details style security sound chat) page pid
    mkdir -p "$dir/qss"
    printf 'QWidget {}\n' >"$dir/qss/Default.qss"
    printf 'QWidget { background: #dde6f0; }\n' >"$dir/qss/Blue.qss"
    cat >"$dir/application.ini" <<'INI'
[%General]
AutoAcceptFileRecive=true
IncomingFileFolder=/home/ann/Incoming
current_Style=Fusion
current_Style_sheet=Default

[Sound]
Enable\User_go_Offline=true
SoundFilePath\User_go_Offline=./sounds/Offline.wav

[User-Infos]
Nickname=Ann
Age=33
Gender=Female
Interests="Hiking, old maps\nand tea."

[Chat]
DefaultFont="DejaVu Sans,10"
DefaultColor=#1f4e9a
FontForOverwrite="DejaVu Serif,11"
ColorForOverwrite=#7a1f1f
INI
    for page in "${!pages[@]}"; do
        "$build/tests/gui/wispline_showwindow" settings "$page" "$dir" &
        pid=$!
        shoot_window Settings "$out/settings-${pages[$page]}.png"
        kill "$pid"
        wait "$pid" 2>/dev/null || true
    done
}

[ -x "$build/tests/gui/wispline_showwindow" ] || {
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j4 --target wispline_showwindow
}
start_x
windows=("$@")
[ ${#windows[@]} -eq 0 ] && windows=(settings)
for w in "${windows[@]}"; do
    "shot_$w"
done

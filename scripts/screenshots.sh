#!/usr/bin/env bash
# Takes the README's screenshots of the windows under a private Xvfb, into docs/screenshots/.
#
#   scripts/screenshots.sh              # every window
#   scripts/screenshots.sh form_HelpDialog form_DebugMessages form_MainWindow form_ChatWidget form_fileSend
#
# Each window has a function of its own named after it; the build folder is $BUILD (default build/).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
build=${BUILD:-build}
shots=docs/screenshots
mkdir -p "$shots"

for tool in Xvfb import; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -d "$build" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target wispline_showwindow >/dev/null

# A display of our own, and no desktop integration that could open portals or native dialogs.
display=:$((90 + RANDOM % 400))
Xvfb "$display" -noreset -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
work=$(mktemp -d)
cleanup() {
    kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
export QT_QPA_PLATFORM=xcb
unset XDG_CURRENT_DESKTOP
for _ in $(seq 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done

# show_window <what> [args...]: starts the viewer, waits until it is ready; the window ids land in $work/ids.
show_window() {
    "$build/tests/gui/wispline_showwindow" "$@" >"$work/ids" 2>"$work/log" &
    viewer_pid=$!
    for _ in $(seq 100); do
        grep -q '^ready$' "$work/ids" && return 0
        kill -0 "$viewer_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "screenshots: the viewer did not show $1:" >&2
    cat "$work/log" >&2
    return 1
}
stop_window() {
    kill "$viewer_pid" 2>/dev/null || true
    wait "$viewer_pid" 2>/dev/null || true
}
# capture <window name> <file>: one window as the X server shows it.
# The X id of a window the shower announced by name.
window_id() {
    local id
    id=$(awk -v n="$1" '$1 == "window" && $2 == n { print $3 }' "$work/ids")
    [ -n "$id" ] || { echo "screenshots: no window $1" >&2; return 1; }
    echo "$id"
}

capture() {
    local id
    id=$(window_id "$1") || return 1
    import -window "$id" "$shots/$2"
    echo "screenshots: $shots/$2"
}

# Two announced windows side by side in one picture.
capture_pair() {
    local left right
    left=$(window_id "$1") && right=$(window_id "$2") || return 1
    import -window "$left" "$work/left.png"
    import -window "$right" "$work/right.png"
    convert "$work/left.png" -size 12x1 xc:white "$work/right.png" -background white -gravity north +append \
        "$shots/$3"
    echo "screenshots: $shots/$3"
}

form_DebugMessages() {
    show_window DebugMessages
    capture form_DebugMessages debugmessages.png
    stop_window
    show_window ConnectionDump
    capture ConnectionDump connectiondump.png
    stop_window
}

form_HelpDialog() {
    # The about page as the build puts it beside the program.
    show_window HelpDialog "$top/$build/gui"
    capture form_HelpDialog about.png
    stop_window
}

form_MainWindow() {
    # Contacts in every state, one marked invisible, one with an unread message, a file on offer.
    show_window MainWindow
    capture form_MainWindow mainwindow.png
    stop_window
}

form_settingsgui() {
    # Each page with a few settings of a user who has been here before.
    local dir=$work/settings pages=(general network user-details style security sound chat) page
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
        show_window Settings "$page" "$dir"
        capture form_settingsgui "settings-${pages[$page]}.png"
        stop_window
    done
}

form_ChatWidget() {
    # Two people chatting, each in the chat window for the other, side by side in one picture.
    show_window ChatWidget
    capture_pair form_ChatWidget.Alice form_ChatWidget.Bob chatwindows.png
    stop_window
}

form_fileSend() {
    # A file going out and one coming in, side by side in one picture.
    show_window Transfers
    capture_pair form_fileSend form_fileRecive transferwindows.png
    stop_window
}

windows=("$@")
[ ${#windows[@]} -gt 0 ] || windows=(form_MainWindow form_DebugMessages form_HelpDialog form_settingsgui form_ChatWidget form_fileSend)
for window in "${windows[@]}"; do
    "$window"
done

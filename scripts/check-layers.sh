#!/usr/bin/env bash
# Keeps the layers apart: no widget header below the window layer, and no window reaching past the core's
# interface into the SAM layer or the peer protocol. Prints every offending include and fails if there is one.
#
# Below the window layer: sam/, settings/, core/ and filetransfer/, except the windows in the last two
# (form_*). The window layer: gui/ and those form_* files.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

headers=${QT_HEADERS:-$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)}
if [ ! -d "$headers/QtWidgets" ]; then
    echo "check-layers: no QtWidgets headers under $headers" >&2
    exit 1
fi
# Every class header of QtWidgets, as an alternation for grep (QtWidgets/... and the module header too).
widgets=$(find "$headers/QtWidgets" -maxdepth 1 -type f -name 'Q*' ! -name '*.h' -printf '%f\n' | sort | paste -sd'|')
widget_include="^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"](QtWidgets(/[^>\"]*)?|$widgets)[>\"]"
# What windows must not include: the SAM client and the peer protocol are the core's business.
private_include='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](CConnectionManager|CStreamController|CI2PStream|CI2PSamMessageAnalyser|CProtocol|CPacketManager)\.h[>"]'

# The chat style override re-formats incoming HTML in a hidden text editor, the one engine Qt offers for
# merging a char format into a whole document; it is never shown. That include is the one allowed exception.
allowed_widget_include='^core/CChatStyleOverride\.cpp:[0-9]+:#include <QTextEdit>$'

status=0
below=$(git ls-files --cached --others --exclude-standard -- 'sam/*' 'settings/*' 'core/*' 'filetransfer/*' | grep -E '\.(h|cpp)$' | grep -v '/form_' || true)
windows=$(git ls-files --cached --others --exclude-standard -- 'gui/*' 'filetransfer/form_*' 'settings/form_*' | grep -E '\.(h|cpp)$' || true)

if [ -n "$below" ]; then
    hits=$(echo "$below" | xargs grep -nE "$widget_include" -- | grep -vE "$allowed_widget_include" || true)
    if [ -n "$hits" ]; then
        echo "check-layers: widget headers below the window layer:"
        echo "$hits"
        status=1
    fi
fi
if [ -n "$windows" ]; then
    hits=$(echo "$windows" | xargs grep -nE "$private_include" -- || true)
    if [ -n "$hits" ]; then
        echo "check-layers: windows that include the SAM layer or the peer protocol:"
        echo "$hits"
        status=1
    fi
fi
# Only the window library may hand Qt Widgets to what links it.
hits=$(git ls-files --cached --others --exclude-standard -- '*CMakeLists.txt' | grep -vE '^(gui|tests|bench)/' |
    xargs grep -nE 'PUBLIC[^)]*Qt6::Widgets|INTERFACE[^)]*Qt6::Widgets' -- || true)
if [ -n "$hits" ]; then
    echo "check-layers: a library below the window layer links Qt Widgets publicly:"
    echo "$hits"
    status=1
fi
[ $status -eq 0 ] && echo "check-layers: the layers hold"
exit $status

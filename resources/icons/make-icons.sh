#!/usr/bin/env bash
# Makes the program's icons in this folder: copies toolbar icons from the Tango theme and draws the rest from SVG.
#
#   make-icons.sh        rewrites every PNG in resources/icons/
#
# Needs (for whoever remakes the icons, not for building the program): Debian's tango-icon-theme and librsvg2-bin.
# The committed PNGs are what the program compiles in; running this again should give the same files.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tango=/usr/share/icons/Tango
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v rsvg-convert >/dev/null || { echo "make-icons.sh: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }
[ -d "$tango" ] || { echo "make-icons.sh: $tango is missing (apt-get install tango-icon-theme)" >&2; exit 1; }

# name, size, Tango icon. Keep this table in step with LICENSE.md.
tango_icons="
about                  22 status/dialog-information
add_user               22 actions/contact-new
application-x-font-afm 22 apps/preferences-desktop-font
edit-copy22            22 actions/edit-copy
editcopy               22 actions/edit-copy
edit-delete            22 actions/edit-delete
edit-rename            22 apps/accessories-text-editor
exit                   22 actions/system-log-out
fileadd                24 status/mail-attachment
mail_get               22 apps/internet-mail
mail_unread_new        22 actions/mail-message-new
settings               22 categories/preferences-system
sound                  22 status/audio-volume-high
sound_off              22 status/audio-volume-muted
textbold               22 actions/format-text-bold
textitalic             22 actions/format-text-italic
textunder              22 actions/format-text-underline
upload                 22 actions/go-up
download               22 actions/go-down
encrypted24            24 actions/system-lock-screen
looknfeel24            24 apps/preferences-desktop-theme
socket24               24 places/network-workgroup
"
while read -r name size icon; do
    [ -n "$name" ] || continue
    cp -L "$tango/${size}x$size/$icon.png" "$here/$name.png"
done <<<"$tango_icons"
# Tango has no 48 px bitmaps; its SVG gives the large one.
rsvg-convert -w 48 -h 48 -o "$here/add_user48.png" "$tango/scalable/actions/contact-new.svg"

render() { # name size: the SVG on stdin becomes name.png at size x size
    cat >"$work/$1.svg"
    rsvg-convert -w "$2" -h "$2" -o "$here/$1.png" "$work/$1.svg"
}

# A round state badge in a 16 x 16 box: colour, lighter colour, outline colour, then the symbol's SVG.
badge() { # name size base light edge symbol
    render "$1" "$2" <<EOF
<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
  <defs>
    <radialGradient id="g" cx="0.38" cy="0.3" r="0.75">
      <stop offset="0" stop-color="$4"/>
      <stop offset="1" stop-color="$3"/>
    </radialGradient>
  </defs>
  <circle cx="8" cy="8" r="7.1" fill="url(#g)" stroke="$5" stroke-width="1"/>
  $6
</svg>
EOF
}

white='fill="none" stroke="#ffffff" stroke-linecap="round" stroke-linejoin="round"'

badge green 16 '#4e9a06' '#a6e85a' '#2f5e04' \
    "<polyline points=\"4.6,8.3 7,10.7 11.4,5.4\" $white stroke-width=\"2\"/>"
badge chatty 16 '#1b9bc4' '#8ee0f5' '#0d5a73' \
    '<path d="M5.3,4.3 h5.4 a1.5,1.5 0 0 1 1.5,1.5 v2.6 a1.5,1.5 0 0 1 -1.5,1.5 h-3 l-2.4,2.1 v-2.1 a1.5,1.5 0 0 1 -1.5,-1.5 v-2.6 a1.5,1.5 0 0 1 1.5,-1.5 z" fill="#ffffff"/>
  <circle cx="6" cy="7.1" r="0.75" fill="#1b9bc4"/><circle cx="8" cy="7.1" r="0.75" fill="#1b9bc4"/>
  <circle cx="10" cy="7.1" r="0.75" fill="#1b9bc4"/>'
badge xa 16 '#e07000' '#ffbf6e' '#8a4400' \
    '<mask id="m"><rect width="16" height="16" fill="#000"/><circle cx="7.6" cy="8.3" r="4.3" fill="#fff"/>
  <circle cx="9.8" cy="6.4" r="3.6" fill="#000"/></mask>
  <rect width="16" height="16" fill="#ffffff" mask="url(#m)"/>'
badge dnd 16 '#8a3fa8' '#d29be8' '#4f1f63' \
    '<rect x="3.8" y="6.8" width="8.4" height="2.4" rx="0.6" fill="#ffffff"/>'
badge red 16 '#cc0000' '#ff7b7b' '#780000' \
    "<path d=\"M5.4,5.4 L10.6,10.6 M10.6,5.4 L5.4,10.6\" $white stroke-width=\"2\"/>"
badge yellow 16 '#e8c800' '#fff59a' '#8a7200' \
    '<circle cx="4.9" cy="8" r="1.15" fill="#5c4a00"/><circle cx="8" cy="8" r="1.15" fill="#5c4a00"/>
  <circle cx="11.1" cy="8" r="1.15" fill="#5c4a00"/>'
badge status_unknown 22 '#7b7d78' '#c8cac4' '#454743' \
    "<path d=\"M5.9,6.2 a2.2,2.2 0 1 1 3.1,2 c-0.7,0.35 -1,0.8 -1,1.6\" $white stroke-width=\"1.8\"/>
  <circle cx=\"8\" cy=\"12.2\" r=\"1.05\" fill=\"#ffffff\"/>"

# Invisible is a hollow dashed ring rather than a colour, so it cannot be taken for any other state.
render invisible 16 <<'EOF'
<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
  <circle cx="8" cy="8" r="6.3" fill="#f4f4f2" fill-opacity="0.9" stroke="#6e706b" stroke-width="1.8"
          stroke-dasharray="2.6,1.35"/>
  <circle cx="8" cy="8" r="2" fill="#9a9c97"/>
</svg>
EOF

render userblue24 24 <<'EOF'
<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
  <defs>
    <linearGradient id="b" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#8fb8e8"/>
      <stop offset="1" stop-color="#2f5f9e"/>
    </linearGradient>
  </defs>
  <path d="M3.5,21.5 C3.5,16.2 7.2,13.6 12,13.6 C16.8,13.6 20.5,16.2 20.5,21.5 Z" fill="url(#b)" stroke="#1d3f6e"
        stroke-linejoin="round"/>
  <circle cx="12" cy="7.6" r="4.6" fill="url(#b)" stroke="#1d3f6e"/>
  <ellipse cx="10.6" cy="6" rx="1.8" ry="1.2" fill="#ffffff" fill-opacity="0.45"/>
</svg>
EOF

render format-text-color 24 <<'EOF'
<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
  <defs>
    <linearGradient id="c" x1="0" y1="0" x2="1" y2="0">
      <stop offset="0" stop-color="#ef2929"/>
      <stop offset="0.25" stop-color="#fcaf3e"/>
      <stop offset="0.45" stop-color="#fce94f"/>
      <stop offset="0.65" stop-color="#73d216"/>
      <stop offset="0.85" stop-color="#3465a4"/>
      <stop offset="1" stop-color="#75507b"/>
    </linearGradient>
  </defs>
  <path d="M6.2,15.6 L12,3.2 L17.8,15.6 M8.4,11.2 L15.6,11.2" fill="none" stroke="#2e3436" stroke-width="2.6"
        stroke-linecap="round" stroke-linejoin="round"/>
  <rect x="2.5" y="17.5" width="19" height="4.5" rx="1" fill="url(#c)" stroke="#2e3436" stroke-opacity="0.7"
        stroke-width="0.8"/>
</svg>
EOF

# The program's own mark: a speech bubble on a night-blue tile, crossed by a wisp of a line.
render wispline 48 <<'EOF'
<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">
  <defs>
    <linearGradient id="t" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#4a3a9c"/>
      <stop offset="1" stop-color="#137d8f"/>
    </linearGradient>
    <linearGradient id="w" x1="0" y1="0" x2="1" y2="0">
      <stop offset="0" stop-color="#4a3a9c" stop-opacity="0.35"/>
      <stop offset="0.5" stop-color="#4a3a9c"/>
      <stop offset="1" stop-color="#137d8f"/>
    </linearGradient>
  </defs>
  <rect x="2" y="2" width="44" height="44" rx="10" fill="url(#t)"/>
  <rect x="2.5" y="2.5" width="43" height="43" rx="9.5" fill="none" stroke="#ffffff" stroke-opacity="0.25"/>
  <path d="M24,8.5 C33.4,8.5 40,14.2 40,21.2 C40,28.2 33.4,33.9 24,33.9 C22.4,33.9 20.9,33.7 19.5,33.4
           L11,39.5 L13.4,31 C10,28.7 8,25.2 8,21.2 C8,14.2 14.6,8.5 24,8.5 Z" fill="#ffffff"/>
  <path d="M12.5,22.5 C16,15.5 20,28.5 24.5,21.5 C28.5,15 32,26 36.5,19" fill="none" stroke="url(#w)"
        stroke-width="3.2" stroke-linecap="round"/>
  <circle cx="35.5" cy="38.5" r="2" fill="#ffffff" fill-opacity="0.8"/>
  <circle cx="40.5" cy="35" r="1.3" fill="#ffffff" fill-opacity="0.55"/>
</svg>
EOF

#!/usr/bin/env bash
# Installs through apt whatever the build, the tests and the private bridge need; quick when all is there.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-qpa-plugins
    libgl-dev
    i2pd
    clang libclang-rt-14-dev clang-format
    xvfb xauth
    imagemagick x11-utils fonts-dejavu-core
    xdotool libx11-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
else
    echo "setup: need root or sudo to install: ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
# The i2pd package starts a system router on the default port where systemd runs; ours uses ports of its own.
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

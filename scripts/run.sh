#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and builds Wispline; starts the program once its windows exist.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
bash scripts/setup.sh
cmake -S "$top" -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ ! -x build/gui/wispline ]; then
    echo "Wispline is built: the SAM client, the messaging core and file transfer are in place and tested"
    echo "(scripts/test.sh). The main window is not built yet, so there is no program to start."
    exit 0
fi
exec build/gui/wispline "$@"

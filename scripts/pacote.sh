#!/usr/bin/env bash
# Builds the Debian package of the program (build/sincronizador_VERSION_ARCH.deb):
# the program in /usr/bin, the systemd unit when the sources have one, and the
# run-time Depends on Debian's Qt 6 and Firebird client packages.
# Install it with `apt install ./build/sincronizador_*.deb` (or dpkg -i).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target sincronizador
cd build
cpack -G DEB

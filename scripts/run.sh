#!/usr/bin/env bash
# Builds the program and starts it (the main window, or a command when
# arguments are given).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target sincronizador
exec ./build/sincronizador "$@"

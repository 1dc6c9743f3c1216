#!/usr/bin/env bash
# Builds the program and starts it (the main window, or a command when
# arguments are given).
#
# A root folder ($TORVESAVAREJO_DIR, else ~/TORVESAVAREJO) without an 01.INI
# first gets the demo store (demo/cria.sh); one that has an 01.INI is never
# touched. `./scripts/run.sh demo` runs the whole road without a window on
# that store (demo/roteiro.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target sincronizador

case "${1:-}" in
  --help|-h|--version) exec ./build/sincronizador "$@" ;;
esac

raiz="${TORVESAVAREJO_DIR:-${HOME:-}/TORVESAVAREJO}"
if [ ! -e "${raiz%/}/01.INI" ]; then
  ./demo/cria.sh "$raiz"
fi

if [ "${1:-}" = demo ]; then
  [ $# -eq 1 ] || { echo "run.sh: demo takes no arguments" >&2; exit 2; }
  exec ./demo/roteiro.sh ./build/sincronizador
fi

if [ $# -eq 0 ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  comandos="$(./build/sincronizador --help | sed -n 's/^  \([a-z][a-z]*\).*/\1/p' | paste -sd' ')"
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are empty). To see the window: log in with ssh -X, or run QT_QPA_PLATFORM=vnc:size=1280x900 ./scripts/run.sh and point a VNC viewer at port 5900 (Qt's VNC server has no password and listens on every network interface: keep the port closed and come in through ssh -L 5900:127.0.0.1:5900). Without a window: ./scripts/run.sh demo, or ./scripts/run.sh COMMAND with a command of: ${comandos// /, } (./scripts/run.sh --help)." >&2
  exit 2
fi
exec ./build/sincronizador "$@"

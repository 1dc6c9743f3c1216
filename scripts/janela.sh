#!/usr/bin/env bash
# Makes the README's picture of the main window (docs/janela.png, or the file
# given): builds the demo store in a temporary root folder, sends everything
# to PDV 1 and the company records to both PDVs, then starts the program with
# Qt's offscreen platform, which saves the window as it stands after its first
# watchdog pass and first send cycle (SINCRONIZADOR_CAPTURA), and ends.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >/dev/null
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target sincronizador >/dev/null

saida="$(realpath -m "${1:-docs/janela.png}")"
tmp="$(mktemp -d /tmp/sinc-janela-XXXXXX)"
chmod 0755 "$tmp"
export TORVESAVAREJO_DIR="$tmp/TORVESAVAREJO"
limpa() {
  # The databases may lie outside the root folder (demo/cria.sh says why).
  local base
  base="$(sed -n 's/^DATABASE=127\.0\.0\.1://p' "$TORVESAVAREJO_DIR/01.INI" 2>/dev/null | tr -d '\r')"
  if [ -n "$base" ]; then
    rm -f "$(dirname "$base")"/{RETAGUARDA,PDV01,PDV02}.FDB
    rmdir "$(dirname "$base")" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap limpa EXIT

./demo/cria.sh "$TORVESAVAREJO_DIR" >/dev/null
# The window of a Brazilian store: dates and numbers as its operator sees them.
export LC_ALL=pt_BR.UTF-8 LANG=pt_BR.UTF-8
./build/sincronizador carga tudo --pdv 1 --zerar-produtos sim >/dev/null
./build/sincronizador carga empresa --pdv 1 >/dev/null
mkdir -p "$(dirname "$saida")"
# A screen with room for the window at its full size (the window shrinks to
# fit a smaller one, and the offscreen platform's own is 800x600).
printf '{"screens": [{"name": "tela", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96}]}\n' \
  > "$tmp/telas.json"
QT_QPA_PLATFORM="offscreen:configfile=$tmp/telas.json" SINCRONIZADOR_CAPTURA="$saida" ./build/sincronizador
echo "janela.sh: wrote $saida"

#!/usr/bin/env bash
# The service's unit as systemd 252 reads it: every setting known (a misspelt
# one would be dropped with a warning, and its protection with it), and an
# exposure of at most 3.0 on systemd-analyze's scale of 0 (safe) to 10.
set -euo pipefail
unidade="$(dirname "$0")/../dist/sincronizador.service"
limite=3.0

command -v systemd-analyze >/dev/null || { echo "FAIL: systemd-analyze is missing (package systemd)" >&2; exit 1; }
dir=$(mktemp -d /tmp/sinc-teste-servico.XXXXXX)
trap 'rm -rf "$dir"' EXIT

systemd-analyze security --offline=true --no-pager "$unidade" >"$dir/saida" 2>"$dir/avisos" || true
nota=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$dir/saida")
falhas=0
if [ -s "$dir/avisos" ]; then
  echo "FAIL: systemd-analyze warns about the unit:" >&2
  cat "$dir/avisos" >&2
  falhas=1
fi
if [ -z "$nota" ]; then
  echo "FAIL: no exposure level in systemd-analyze's output:" >&2
  cat "$dir/saida" >&2
  falhas=1
elif ! awk -v n="$nota" -v l="$limite" 'BEGIN { exit !(n <= l) }'; then
  echo "FAIL: exposure $nota, above $limite:" >&2
  grep '✗' "$dir/saida" >&2 || true
  falhas=1
fi
[ "$falhas" = 0 ] && echo "PASS: exposure $nota (at most $limite), no warnings"
exit "$falhas"

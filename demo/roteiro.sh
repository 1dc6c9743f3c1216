#!/usr/bin/env bash
# Runs the whole road without a window on the demo store of the root folder
# ($TORVESAVAREJO_DIR, else ~/TORVESAVAREJO) and shows what landed:
# "Enviar Tudo" to the first PDV, the company load, one send cycle, the
# program's status when it has that command, and the rows of every PDV table
# in the back office and in each PDV, with the files left in each queue.
#
#   demo/roteiro.sh PROGRAM          (./scripts/run.sh demo calls it)
set -euo pipefail

aqui="$(cd "$(dirname "$0")" && pwd)"
fontes="$(dirname "$aqui")"
PW="${ISC_PASSWORD:-qlwtrbzno}"
[ $# -eq 1 ] || { echo "usage: demo/roteiro.sh PROGRAM" >&2; exit 2; }
prog="$1"
raiz="${TORVESAVAREJO_DIR:-${HOME:-}/TORVESAVAREJO}"
raiz="${raiz%/}"
ini="$raiz/01.INI"

# Only the demo store: the road empties and refills PDV tables.
if ! grep -q '^; demo store' "$ini" 2>/dev/null; then
  echo "demo: $ini is not a demo store's; the demo runs only on a root folder that demo/cria.sh made (set TORVESAVAREJO_DIR to an empty folder)" >&2
  exit 1
fi
retaguarda="$(sed -n 's/^DATABASE=127\.0\.0\.1://p' "$ini" | tr -d '\r')"

# Rows of one query, without headings, fields as isql prints them.
consulta() {
  local banco="$1" sql="$2" arq
  arq="$(mktemp)"
  printf 'SET HEADING OFF;\n%s\n' "$sql" > "$arq"
  isql-fb -q -ch UTF8 -user SYSDBA -password "$PW" "127.0.0.1:$banco" -i "$arq" | sed '/^[[:space:]]*$/d'
  rm -f "$arq"
}

# The register: CODIGO|NOME|END_BASE, in code order.
mapfile -t pdvs < <(consulta "$retaguarda" \
  "SELECT TRIM(CODIGO) || '|' || TRIM(NOME) || '|' || TRIM(COALESCE(END_BASE, '')) FROM CAD_PDV ORDER BY CODIGO;" \
  | sed 's/[[:space:]]*$//')
[ ${#pdvs[@]} -gt 0 ] || { echo "demo: no PDV in CAD_PDV" >&2; exit 1; }
primeiro="${pdvs[0]%%|*}"

passo() {
  echo
  echo "== sincronizador $*"
  "$prog" "$@"
}
passo carga tudo --pdv "$primeiro" --zerar-produtos sim
passo carga empresa --pdv "$primeiro"
passo fila
ajuda="$("$prog" --help)"
if grep -q '^  status' <<<"$ajuda"; then
  passo status
fi

# What landed: rows per table of the PDV schema, and the queue files left.
mapfile -t tabelas < <(sed -n 's/^CREATE TABLE \([A-Z0-9_]*\).*/\1/p' "$fontes/tests/schema/pdv.sql")
contagens() {
  local sql="" t
  for t in "${tabelas[@]}"; do
    [ -n "$sql" ] && sql+=" UNION ALL "
    sql+="SELECT '$t', COUNT(*) FROM $t"
  done
  consulta "$1" "$sql;" | awk '{print $2}'
}

echo
echo "== rows per table"
declare -a colunas titulos
titulos=("RETAGUARDA")
colunas=("$(contagens "$retaguarda" | paste -sd' ')")
filas=("-")
for p in "${pdvs[@]}"; do
  IFS='|' read -r _codigo nome base <<<"$p"
  titulos+=("$nome")
  colunas+=("$(contagens "$base" | paste -sd' ')")
  pasta="$raiz/PDV/EXPORT/$nome"
  filas+=("$(find "$pasta" -maxdepth 1 -type f 2>/dev/null | wc -l)")
done
printf '%-26s' "TABLE"; printf '%12s' "${titulos[@]}"; echo
for i in "${!tabelas[@]}"; do
  printf '%-26s' "${tabelas[$i]}"
  for c in "${colunas[@]}"; do
    read -r -a v <<<"$c"
    printf '%12s' "${v[$i]}"
  done
  echo
done
printf '%-26s' "files in the queue"; printf '%12s' "${filas[@]}"; echo
if [ ${#pdvs[@]} -gt 1 ]; then
  echo "The full loads went to PDV $primeiro only; the others got the company records through their queues (./scripts/run.sh carga tudo --pdv CODIGO --zerar-produtos sim sends them the rest)."
fi

#!/usr/bin/env bash
# Full-load benchmark: a back office with N customers and N products (default
# 100 000), loaded into an empty PDV on 127.0.0.1 by the built program:
#   carga clientes, carga produtos --zerar-produtos sim, then nao.
# In the same run the engine's own rate for the same rows is measured (an
# EXECUTE BLOCK loop on the server into an empty copy of the PDV tables).
# Prints rows/s, the ratio to the engine's rate and the peak memory of each
# load (whole process, /usr/bin/time -v), and the ceiling of the transport:
# what a client reaches that only executes prefilled EXECUTE BLOCKs of the
# same customer rows (bench_transporte).
#
#   bench/run.sh [BUILD_DIR]        N=... to change the row count
set -euo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${BUILD:-$SRC/build-cargas}}
N=${N:-100000}
PW=${ISC_PASSWORD:-qlwtrbzno}
PROG=$BUILD/sincronizador
[ -x "$PROG" ] || { echo "program not built: $PROG (cmake --build $BUILD --target sincronizador)" >&2; exit 2; }

WORK=$(mktemp -d /tmp/sinc-bench.XXXXXX)
chmod 777 "$WORK"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/raiz"

isql() { isql-fb -q -user SYSDBA -password "$PW" -ch UTF8 "$@"; }

criabanco() {   # file charset schema
    printf "SET NAMES UTF8;\nCREATE DATABASE '127.0.0.1:%s' USER 'SYSDBA' PASSWORD '%s' DEFAULT CHARACTER SET %s;\n" \
        "$1" "$PW" "$2" > "$WORK/cria.sql"
    isql -i "$WORK/cria.sql"
    isql "127.0.0.1:$1" -i "$SRC/tests/schema/$3.sql"
}

now() { date +%s.%N; }

# The generated rows: one expression list per table, used for the back office
# and for the engine's own measurement alike.
CLI_COLS="CODIGO, NOME, ENDERECO, COMPLEMENTO, ENDERECO_NUMERO, BAIRRO, MUNICIPIO, NFE_CIDADE_COD, ESTADO, IE_RG,
 IE_RG_ORGAOEXP, CNPJ_CPF, OBSERVACAO, TELEFONE, TELEFONE_2, TELEFONE_3, TELEFONE_RESIDENCIAL, FAX, CELULAR, CEP,
 PESSOA, FANTASIA, LIMITECRED, BLOQUEADO, SERASA, APELIDO"
CLI_VALS=":I, 'CLIENTE NÚMERO ' || :I, 'RUA DAS FLORES ' || MOD(:I, 997), 'APTO ' || MOD(:I, 50), MOD(:I, 9999),
 'CENTRO', 'SÃO PAULO', 3550308, 'SP', '1234567' || MOD(:I, 100), 'SSP', '123.456.789-' || MOD(:I, 100),
 'CLIENTE GERADO PARA MEDIÇÃO', '(11) 3333-' || MOD(:I, 10000), NULL, NULL, NULL, NULL,
 '(11) 99999-' || MOD(:I, 10000), '01310-100', 'F', 'FANTASIA ' || :I, MOD(:I, 5000) + 0.5, 0, 0,
 'APELIDO ' || MOD(:I, 1000)"

PRO_COLS="CODIGO, EMPRESA, COD_BARRAS, CODIGO_EAN, MERCADORIA, APELIDO, MERCADORIA_2, MERCADORIA_3, TRIBUTACAO, UM,
 UM2, UM3, MARCA, CATEGORIA, CODIGO_CEST, SERVICO, BALANCA, PRECOCOMPRA, CUSTOEENCARGOS, VALOR1, PRECO_DESCONTO, QTD,
 QTD2, QTD3, QTDX, QTDX2, QTDX3, PERTENCE_X, CST, CSOSN, CSTPIS, CSTCOFINS, CSTIPI, ALIQICMS, ALIQIPI, ALIQPIS,
 ALIQCOFINS, RED_BC_ICMS, RED_BC_IPI, RED_BC_PIS, RED_BC_COFINS, CFOP_ENT_DE, CFOP_ENT_FE, CFOP_SAI_DE, CFOP_SAI_FE,
 BLOQUEADO, NCM, PRODUTO_COMPOSTO"
# The PDV keeps SERVICO and BALANCA as numbers; the same values serve both.
pro_vals() {   # $1: value of SERVICO/BALANCA (text for the back office, number for the PDV)
    echo ":I, 1, 7890000000000 + :I, '789' || :I, 'PRODUTO DE MEDIÇÃO ' || :I, 'PROD ' || :I,
 'DESCRIÇÃO 2 ' || :I, NULL, 'T18', 'UN', 'CX', NULL, MOD(:I, 50), MOD(:I, 20), '0100100', $1, $1,
 MOD(:I, 1000) / 10.0 + 0.1234, MOD(:I, 1000) / 10.0 + 0.5, MOD(:I, 1000) / 5.0 + 1.99, 0, MOD(:I, 300) + 0.5,
 1, 12, 0, 0, 0, 0, '060', '500', '01', '01', '50', 18, 0, 1.65, 7.6, 0, 0, 0, 0,
 '1102', '2102', '5102', '6102', 0, '09012100', 'N'"
}

loop() {   # table columns values
    printf "SET TERM ^;\nEXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN\n WHILE (I <= %s) DO BEGIN\n  INSERT INTO %s (%s)\n  VALUES (%s);\n  I = I + 1;\n END\nEND^\nSET TERM ;^\nCOMMIT;\n" \
        "$N" "$1" "$2" "$3"
}

echo "== preparing: N=$N rows per table in $WORK"
criabanco "$WORK/ret.fdb" UTF8 retaguarda
criabanco "$WORK/pdv.fdb" WIN1252 pdv
criabanco "$WORK/motor.fdb" WIN1252 pdv
loop CAD_CLIENTES "$CLI_COLS" "$CLI_VALS" > "$WORK/g1.sql"
loop CAD_PRODUTOS "$PRO_COLS" "$(pro_vals "'0'")" > "$WORK/g2.sql"
isql "127.0.0.1:$WORK/ret.fdb" -i "$WORK/g1.sql"
isql "127.0.0.1:$WORK/ret.fdb" -i "$WORK/g2.sql"
echo "INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) VALUES (1, 'CAIXA1', '127.0.0.1', '$WORK/pdv.fdb', 1); COMMIT;" \
    | isql "127.0.0.1:$WORK/ret.fdb"
printf '[GENERAL]\nDATABASE=127.0.0.1:%s\n' "$WORK/ret.fdb" > "$WORK/raiz/01.INI"

# The engine's own rate: the same rows inserted by a loop on the server.
loop CAD_CLIENTES "BKP_CODIGO, $CLI_COLS" ":I, $CLI_VALS" > "$WORK/m1.sql"
loop CAD_PRODUTOS "${PRO_COLS#CODIGO, }" "$(pro_vals 0 | sed 's/^:I, //')" > "$WORK/m2.sql"
# UPDATE OR INSERT over a full table: the engine's side of the answer No.
python3 - "$WORK" <<'EOF'
import sys, re
w = sys.argv[1]
s = open(w + '/m2.sql', encoding='utf-8').read()
s = re.sub(r'INSERT INTO CAD_PRODUTOS \(', 'UPDATE OR INSERT INTO CAD_PRODUTOS (', s)
s = re.sub(r'\);\n  I = I \+ 1;', ') MATCHING (COD_BARRAS);\n  I = I + 1;', s)
open(w + '/m3.sql', 'w', encoding='utf-8').write(s)
EOF
# Measured before and again after the loads, into fresh databases; the faster
# of the two counts (the machine may be busy with other work).
engine_all() {   # database
    local db=$1 t0 t1
    t0=$(now); isql "127.0.0.1:$db" -i "$WORK/m1.sql"; t1=$(now); echo "$t1 - $t0" | bc -l
    t0=$(now); isql "127.0.0.1:$db" -i "$WORK/m2.sql"; t1=$(now); echo "$t1 - $t0" | bc -l
    t0=$(now); isql "127.0.0.1:$db" -i "$WORK/m3.sql"; t1=$(now); echo "$t1 - $t0" | bc -l
}
min() { echo "if ($1 < $2) $1 else $2" | bc -l; }
mapfile -t E1 < <(engine_all "$WORK/motor.fdb")

# One load through the built program, timed and measured.
run_load() {   # label args...
    local label=$1; shift
    local t0 t1
    t0=$(now)
    TORVESAVAREJO_DIR="$WORK/raiz/" ISC_PASSWORD="$PW" /usr/bin/time -v -o "$WORK/time.txt" \
        "$PROG" carga "$@" --pdv 1 > "$WORK/out-$label.txt" 2> "$WORK/err-$label.txt" || {
        echo "load $label failed:" >&2; tail -5 "$WORK/err-$label.txt" >&2; exit 1; }
    t1=$(now)
    LOAD_S=$(echo "$t1 - $t0" | bc -l)
    LOAD_KB=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$WORK/time.txt")
    LOAD_CPU=$(awk -F: '/User time|System time/ {s += $2} END {printf "%.2f", s}' "$WORK/time.txt")
}

report() {   # label rows seconds engine_seconds kb
    awk -v l="$1" -v n="$2" -v s="$3" -v e="$4" -v kb="$5" -v cpu="$LOAD_CPU" 'BEGIN {
        r = n / s; er = n / e;
        printf "%-22s %8d rows %8.2f s (cpu %6.2f s) %9.0f rows/s | engine %9.0f rows/s | ratio %5.2f | peak %7.1f MB (%5.2f KB/row)\n",
               l, n, s, cpu, r, er, r / er, kb / 1024, kb / n }'
}

criabanco "$WORK/motor2.fdb" WIN1252 pdv
echo "== loads (whole process, 127.0.0.1)"
run_load clientes clientes
test "$(echo "SELECT COUNT(*) FROM CAD_CLIENTES;" | isql "127.0.0.1:$WORK/pdv.fdb" | tr -dc 0-9)" = "$N" \
    || { echo "customer count differs" >&2; exit 1; }
R_CLI=("$LOAD_S" "$LOAD_KB" "$LOAD_CPU")
if [ -x "$BUILD/bench_janela" ]; then
    # The same load again with the offscreen main window attached.
    TORVESAVAREJO_DIR="$WORK/raiz/" ISC_PASSWORD="$PW" "$BUILD/bench_janela" "$WORK/ret.fdb" "$WORK/pdv.fdb" 2>/dev/null \
        || echo "bench_janela failed" >&2
fi
run_load produtos-sim produtos --zerar-produtos sim
R_SIM=("$LOAD_S" "$LOAD_KB" "$LOAD_CPU")
run_load produtos-nao produtos --zerar-produtos nao
R_NAO=("$LOAD_S" "$LOAD_KB" "$LOAD_CPU")
test "$(echo "SELECT COUNT(*) FROM CAD_PRODUTOS;" | isql "127.0.0.1:$WORK/pdv.fdb" | tr -dc 0-9)" = "$N" \
    || { echo "product count differs" >&2; exit 1; }
mapfile -t E2 < <(engine_all "$WORK/motor2.fdb")
# The transport's ceiling: a client that only executes prefilled EXECUTE
# BLOCKs of customer rows (no back office, no conversion, no log).
TETO=()
if [ -x "$BUILD/bench_transporte" ]; then
    for g in 16 33; do
        criabanco "$WORK/teto$g.fdb" WIN1252 pdv
        TETO+=("$g $(ISC_PASSWORD="$PW" "$BUILD/bench_transporte" "$WORK/teto$g.fdb" "$N" "$g")") \
            || echo "bench_transporte failed" >&2
    done
fi
echo "== engine's own rate (best of before/after): clientes $(min "${E1[0]}" "${E2[0]}") s, produtos $(min "${E1[1]}" "${E2[1]}") s, update or insert $(min "${E1[2]}" "${E2[2]}") s"
LOAD_CPU=${R_CLI[2]}; report "clientes" "$N" "${R_CLI[0]}" "$(min "${E1[0]}" "${E2[0]}")" "${R_CLI[1]}"
LOAD_CPU=${R_SIM[2]}; report "produtos (Sim)" "$N" "${R_SIM[0]}" "$(min "${E1[1]}" "${E2[1]}")" "${R_SIM[1]}"
LOAD_CPU=${R_NAO[2]}; report "produtos (Não)" "$N" "${R_NAO[0]}" "$(min "${E1[2]}" "${E2[2]}")" "${R_NAO[1]}"
for t in "${TETO[@]}"; do
    read -r g rows secs rate <<< "$t"
    awk -v g="$g" -v n="$rows" -v s="$secs" -v e="$(min "${E1[0]}" "${E2[0]}")" -v N="$N" 'BEGIN {
        printf "transport ceiling      %8d rows %8.2f s  (%2d rows per EXECUTE BLOCK, nothing else) %9.0f rows/s | ratio %5.2f\n",
               n, s, g, n / s, (n / s) / (N / e) }'
done
grep -h "Produtos sincronizados" "$WORK"/out-produtos-*.txt
echo "target: ratio >= 0.50 for clientes and produtos (Sim); peak <= 3 KB per row"

#!/usr/bin/env bash
# Full-load benchmark: a back office with N customers and N products (default
# 100 000), loaded into an empty PDV by the built program:
#   carga clientes, carga produtos --zerar-produtos sim, then nao.
# In the same run:
#   - the engine's own rate for the same rows (an EXECUTE BLOCK loop on the
#     server into an empty copy of the PDV tables);
#   - the ceiling of each statement shape (bench_transporte): a client that
#     only executes prefilled EXECUTE BLOCKs of the same rows, INSERT for the
#     customers, UPDATE OR INSERT ... MATCHING (COD_BARRAS) for the products
#     (into an empty table for the answer Sim, over the same rows for Não),
#     with text declared in UTF8 and in WIN1252; the faster layout counts.
# Loads and ceilings alternate REPS times (default 3), each into a fresh
# database; every figure is the median of its runs.
# Prints rows/s, the ratio to the engine, the ratio to the shape's ceiling
# and the peak memory of each load (whole process, /usr/bin/time -v), and the
# ratio of the load's own time (SINC_TEMPO_CARGAS: from connecting to the PDV
# to the commit, as in the window, where the back office is connected before)
# to the ceiling, which times its sends and commit only.
#
#   bench/run.sh [BUILD_DIR]        N=... to change the row count, REPS=... the runs
#   ATRASO_US=250 bench/run.sh      the PDV (and the ceiling clients) behind a
#                                   simulated LAN: bench_atraso_lan on
#                                   ${RELE_IP:-127.0.0.5}:3050, that many us one way;
#                                   the customer load also runs straight to the
#                                   server just before, for the ratio of the two
set -euo pipefail
# The figures are read and written with a decimal point whatever the
# regional settings (gawk reads "4.11" as 4 under pt_BR); the program keeps
# the caller's.
awk() { LC_ALL=C command awk "$@"; }
sort() { LC_ALL=C command sort "$@"; }

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${BUILD:-$SRC/build}}
N=${N:-100000}
PW=${ISC_PASSWORD:-qlwtrbzno}
PROG=$BUILD/sincronizador
# The benchmark programs are built only on request.
cmake -S "$SRC" -B "$BUILD" -DSINC_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target sincronizador bench_transporte bench_atraso_lan bench_janela >/dev/null
[ -x "$PROG" ] || { echo "program not built: $PROG (cmake --build $BUILD --target sincronizador)" >&2; exit 2; }
ATRASO_US=${ATRASO_US:-}
RELE_IP=${RELE_IP:-127.0.0.5}
PDV_IP=127.0.0.1
RELE_PID=

WORK=$(mktemp -d /tmp/sinc-bench.XXXXXX)
chmod 777 "$WORK"
fim() {
    if [ -n "$RELE_PID" ]; then kill -TERM "$RELE_PID" 2>/dev/null; wait "$RELE_PID" 2>/dev/null || true; fi
    [ -n "${KEEP:-}" ] || rm -rf "$WORK"
}
trap fim EXIT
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
criabanco "$WORK/motor.fdb" WIN1252 pdv
loop CAD_CLIENTES "$CLI_COLS" "$CLI_VALS" > "$WORK/g1.sql"
loop CAD_PRODUTOS "$PRO_COLS" "$(pro_vals "'0'")" > "$WORK/g2.sql"
isql "127.0.0.1:$WORK/ret.fdb" -i "$WORK/g1.sql"
isql "127.0.0.1:$WORK/ret.fdb" -i "$WORK/g2.sql"
if [ -n "$ATRASO_US" ]; then
    # The simulated LAN: the relay takes port 3050 on another loopback address
    # (the server binds 127.0.0.1 only), so the PDV at that address still
    # answers a ping and is reached through the delay.
    "$BUILD/bench_atraso_lan" "$RELE_IP" 3050 "$ATRASO_US" > "$WORK/rele.log" 2>&1 &
    RELE_PID=$!
    for _ in $(seq 1 50); do grep -q '^relay' "$WORK/rele.log" 2>/dev/null && break; sleep 0.1; done
    grep -q '^relay' "$WORK/rele.log" || { echo "relay did not start: $(cat "$WORK/rele.log")" >&2; exit 1; }
    PDV_IP=$RELE_IP
fi
echo "INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) VALUES (1, 'CAIXA1', '$PDV_IP', '$WORK/pdv.fdb', 1); COMMIT;" \
    | isql "127.0.0.1:$WORK/ret.fdb"
# A second PDV reached straight (no relay): the loopback rate of the
# customer load in the same run as its rate through the simulated LAN. The
# PDVs' databases are made before each load (pdv_novo).
if [ -n "$ATRASO_US" ]; then
    echo "INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) VALUES (2, 'CAIXA2', '127.0.0.1', '$WORK/pdv-direto.fdb', 1); COMMIT;" \
        | isql "127.0.0.1:$WORK/ret.fdb"
fi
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
# Before every timed run: the pages the previous step wrote reach the disk
# first, so that no run pays for the writes of the one before it.
sossega() { sync; sleep 1; }

# Measured before and again after the loads, into fresh databases; the faster
# of the two counts (the machine may be busy with other work).
engine_all() {   # database
    local db=$1 t0 t1
    sossega; t0=$(now); isql "127.0.0.1:$db" -i "$WORK/m1.sql"; t1=$(now); echo "$t1 - $t0" | bc -l
    sossega; t0=$(now); isql "127.0.0.1:$db" -i "$WORK/m2.sql"; t1=$(now); echo "$t1 - $t0" | bc -l
    sossega; t0=$(now); isql "127.0.0.1:$db" -i "$WORK/m3.sql"; t1=$(now); echo "$t1 - $t0" | bc -l
}
min() { echo "if ($1 < $2) $1 else $2" | bc -l; }
mapfile -t E1 < <(engine_all "$WORK/motor.fdb")

# One load through the built program, timed and measured.
run_load() {   # label args...
    local label=$1; shift
    local t0 t1
    sossega
    t0=$(now)
    TORVESAVAREJO_DIR="$WORK/raiz/" ISC_PASSWORD="$PW" SINC_TEMPO_CARGAS=1 /usr/bin/time -v -o "$WORK/time.txt" \
        "$PROG" carga "$@" --pdv "${PDV_COD:-1}" > "$WORK/out-$label.txt" 2> "$WORK/err-$label.txt" || {
        echo "load $label failed:" >&2; tail -5 "$WORK/err-$label.txt" >&2; exit 1; }
    t1=$(now)
    LOAD_S=$(echo "$t1 - $t0" | bc -l)
    LOAD_KB=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$WORK/time.txt")
    LOAD_CPU=$(awk -F: '/User time|System time/ {s += $2} END {printf "%.2f", s}' "$WORK/time.txt")
    # The load's own time (from connecting to the PDV to its commit), as the
    # program measures it: without the start of the process and the back
    # office's connection, which the window has made before any load.
    LOAD_IN=$(awk '/^tempo das cargas:/ { print $4 }' "$WORK/err-$label.txt")
    [ -n "$LOAD_IN" ] || { echo "load $label: no time of its own in its errors" >&2; exit 1; }
}

report() {   # label rows seconds engine_seconds kb ceiling_line own_seconds
    local teto; teto=$(echo "$6" | cut -d' ' -f3)
    awk -v l="$1" -v n="$2" -v s="$3" -v e="$4" -v kb="$5" -v cpu="$LOAD_CPU" -v t="$teto" -v p="$7" 'BEGIN {
        r = n / s; er = n / e;
        printf "%-16s %7d rows %7.2f s (cpu %5.2f s) %7.0f rows/s | engine ratio %4.2f | ceiling %7.0f rows/s, ratio %4.2f | peak %6.1f MB (%4.2f KB/row)\n",
               l, n, s, cpu, r, r / er, t, r / t, kb / 1024, kb / n
        printf "%-16s own time of the load %5.2f s %7.0f rows/s | ceiling ratio %4.2f\n", "", p, n / p, n / p / t }'
}

# The ceiling of a statement shape: bench_transporte into the database
# given, text declared in the character set given; prints "rows seconds rows/s g".
teto_um() {   # shape rows db charset
    sossega
    ISC_PASSWORD="$PW" "$BUILD/bench_transporte" "$PDV_IP:$3" "$2" 0 "$1" "$4" \
        || { echo "bench_transporte $1 $4 failed" >&2; exit 1; }
}
# The median line of several "rows seconds rows/s ..." lines (by rows/s).
mediana() { sort -k3,3g | awk '{ l[NR] = $0 } END { print l[int((NR + 1) / 2)] }'; }
# Of the UTF8 and WIN1252 medians, the faster; prints the line and its character set.
mais_rapido() {   # file_utf8 file_win1252
    local u w
    u=$(mediana < "$1"); w=$(mediana < "$2")
    if awk -v a="$w" -v b="$u" 'BEGIN { split(a, x, " "); split(b, y, " "); exit !(x[3] > y[3]) }'; then
        echo "$w WIN1252"
    else
        echo "$u UTF8"
    fi
}
[ -x "$BUILD/bench_transporte" ] || { echo "not built: $BUILD/bench_transporte" >&2; exit 2; }

# A fresh, empty PDV database for the next load (the PDV's row points to it).
pdv_novo() {   # code file
    rm -f "$2"
    criabanco "$2" WIN1252 pdv
    echo "UPDATE CAD_PDV SET END_BASE = '$2' WHERE CODIGO = $1; COMMIT;" | isql "127.0.0.1:$WORK/ret.fdb"
}
# Loads and ceilings alternate, REPS times each; every figure is the median
# of its runs (the peak memory is the largest), so one slow moment of a
# shared machine does not decide a ratio.
REPS=${REPS:-3}
: > "$WORK/l-cli"; : > "$WORK/l-sim"; : > "$WORK/l-nao"; : > "$WORK/l-dir"
for f in cli pro-sim pro-nao; do : > "$WORK/t-$f-UTF8"; : > "$WORK/t-$f-WIN1252"; done
# One line per load run: rows, seconds, rows/s, CPU seconds, peak KB, own seconds.
anota() { echo "$N $LOAD_S $(echo "$N / $LOAD_S" | bc -l) $LOAD_CPU $LOAD_KB $LOAD_IN" >> "$1"; }
pico() { awk '$5 > m { m = $5 } END { print m }' "$1"; }

criabanco "$WORK/motor2.fdb" WIN1252 pdv
echo "== loads (whole process, PDV at $PDV_IP${ATRASO_US:+, ${ATRASO_US} us one way}), $REPS runs each"
for rep in $(seq 1 "$REPS"); do
    if [ -n "$ATRASO_US" ]; then
        pdv_novo 2 "$WORK/pdv-direto.fdb"
        PDV_COD=2 run_load clientes-direto clientes
        anota "$WORK/l-dir"
    fi
    pdv_novo 1 "$WORK/pdv.fdb"
    run_load clientes clientes
    test "$(echo "SELECT COUNT(*) FROM CAD_CLIENTES;" | isql "127.0.0.1:$WORK/pdv.fdb" | tr -dc 0-9)" = "$N" \
        || { echo "customer count differs" >&2; exit 1; }
    anota "$WORK/l-cli"
    for cs in UTF8 WIN1252; do
        rm -f "$WORK/teto.fdb"; criabanco "$WORK/teto.fdb" WIN1252 pdv
        teto_um clientes "$N" "$WORK/teto.fdb" "$cs" >> "$WORK/t-cli-$cs"
    done
    if [ "$rep" = 1 ] && [ -x "$BUILD/bench_janela" ] && [ -z "$ATRASO_US" ]; then
        # The same load again with the offscreen main window attached.
        TORVESAVAREJO_DIR="$WORK/raiz/" ISC_PASSWORD="$PW" "$BUILD/bench_janela" "$WORK/ret.fdb" "$WORK/pdv.fdb" 2>/dev/null \
            || echo "bench_janela failed" >&2
    fi
    run_load produtos-sim produtos --zerar-produtos sim
    anota "$WORK/l-sim"
    run_load produtos-nao produtos --zerar-produtos nao
    anota "$WORK/l-nao"
    test "$(echo "SELECT COUNT(*) FROM CAD_PRODUTOS;" | isql "127.0.0.1:$WORK/pdv.fdb" | tr -dc 0-9)" = "$N" \
        || { echo "product count differs" >&2; exit 1; }
    for cs in UTF8 WIN1252; do
        rm -f "$WORK/teto.fdb"; criabanco "$WORK/teto.fdb" WIN1252 pdv
        teto_um produtos "$N" "$WORK/teto.fdb" "$cs" >> "$WORK/t-pro-sim-$cs"   # into an empty table
        teto_um produtos "$N" "$WORK/teto.fdb" "$cs" >> "$WORK/t-pro-nao-$cs"   # over the same rows
    done
done
T_CLI=$(mais_rapido "$WORK/t-cli-UTF8" "$WORK/t-cli-WIN1252")
T_SIM=$(mais_rapido "$WORK/t-pro-sim-UTF8" "$WORK/t-pro-sim-WIN1252")
T_NAO=$(mais_rapido "$WORK/t-pro-nao-UTF8" "$WORK/t-pro-nao-WIN1252")
mapfile -t E2 < <(engine_all "$WORK/motor2.fdb")
echo "== engine's own rate (best of before/after): clientes $(min "${E1[0]}" "${E2[0]}") s, produtos $(min "${E1[1]}" "${E2[1]}") s, update or insert $(min "${E1[2]}" "${E2[2]}") s"
carga_mediana() {   # file -> "seconds cpu"
    mediana < "$1" | awk '{ print $2, $4 }'
}
propria_mediana() {   # file -> the median of the loads' own times
    sort -k6,6g "$1" | awk '{ l[NR] = $6 } END { print l[int((NR + 1) / 2)] }'
}
read -r S CPU <<< "$(carga_mediana "$WORK/l-cli")"; LOAD_CPU=$CPU
report "clientes" "$N" "$S" "$(min "${E1[0]}" "${E2[0]}")" "$(pico "$WORK/l-cli")" "$T_CLI" "$(propria_mediana "$WORK/l-cli")"; R_CLI=("$S")
read -r S CPU <<< "$(carga_mediana "$WORK/l-sim")"; LOAD_CPU=$CPU
report "produtos (Sim)" "$N" "$S" "$(min "${E1[1]}" "${E2[1]}")" "$(pico "$WORK/l-sim")" "$T_SIM" "$(propria_mediana "$WORK/l-sim")"
read -r S CPU <<< "$(carga_mediana "$WORK/l-nao")"; LOAD_CPU=$CPU
report "produtos (Não)" "$N" "$S" "$(min "${E1[2]}" "${E2[2]}")" "$(pico "$WORK/l-nao")" "$T_NAO" "$(propria_mediana "$WORK/l-nao")"
for t in "clientes (INSERT)|$T_CLI" "produtos Sim (UOI, empty)|$T_SIM" "produtos Não (UOI, full)|$T_NAO"; do
    IFS='|' read -r nome linha <<< "$t"
    read -r rows secs rate g cs <<< "$linha"
    printf "ceiling %-26s %8d rows %8.2f s %9.0f rows/s (%d rows per EXECUTE BLOCK, text in %s, nothing else)\n" \
        "$nome" "$rows" "$secs" "$rate" "$g" "$cs"
done
echo "each run (rows/s): clientes $(awk '{ printf "%.0f ", $3 }' "$WORK/l-cli")(own time: $(awk '{ printf "%.0f ", $1 / $6 }' "$WORK/l-cli"))| ceiling $(awk '{ printf "%.0f ", $3 }' "$WORK/t-cli-${T_CLI##* }")"
echo "                   produtos Sim $(awk '{ printf "%.0f ", $3 }' "$WORK/l-sim")(own time: $(awk '{ printf "%.0f ", $1 / $6 }' "$WORK/l-sim"))| ceiling $(awk '{ printf "%.0f ", $3 }' "$WORK/t-pro-sim-${T_SIM##* }")"
echo "                   produtos Não $(awk '{ printf "%.0f ", $3 }' "$WORK/l-nao")(own time: $(awk '{ printf "%.0f ", $1 / $6 }' "$WORK/l-nao"))| ceiling $(awk '{ printf "%.0f ", $3 }' "$WORK/t-pro-nao-${T_NAO##* }")"
grep -h "Produtos sincronizados" "$WORK"/out-produtos-*.txt
if [ -n "$ATRASO_US" ]; then
    R_DIR=("$(carga_mediana "$WORK/l-dir" | cut -d' ' -f1)")
fi
if [ -n "$ATRASO_US" ]; then
    awk -v n="$N" -v d="${R_DIR[0]}" -v l="${R_CLI[0]}" -v us="$ATRASO_US" 'BEGIN {
        printf "clientes at %d us one way: %.0f rows/s, straight to the server just before: %.0f rows/s, ratio %4.2f\n",
               us, n / l, n / d, d / l }'
fi
[ -z "$RELE_PID" ] || { kill -TERM "$RELE_PID"; wait "$RELE_PID" 2>/dev/null || true; RELE_PID=; tail -1 "$WORK/rele.log"; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "target: ceiling ratio >= 0.85 for clientes and produtos (Sim, Não); peak <= 3 KB per row${ATRASO_US:+; clientes at 250 us >= 0.6 of straight}"

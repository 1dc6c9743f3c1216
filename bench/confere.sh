#!/usr/bin/env bash
# Drift-check benchmark: a back office with N customers (default 100 000),
# loaded into an empty PDV by the built program (`carga clientes`), then
# checked against it (`confere --pdv 1 clientes`, which finds no difference
# and reads every row of both sides). In the same run, REPS times (default
# 3), alternating, each load into a fresh PDV database:
#   - the load's time and the check's time, whole process and own time (from
#     connecting to the PDV to the commit / to the last row compared; the
#     program prints it when SINC_TEMPO_CARGAS is set), and their ratio
#     (target: the check takes at most 0.6 of the load);
#   - the check's peak memory per row (whole process, /usr/bin/time -v;
#     target at most 3 KB per row).
# Every figure is the median of its runs (the peak memory the largest).
#
#   bench/confere.sh [BUILD_DIR]       N=... rows, REPS=... runs
#   ATRASO_US=250 bench/confere.sh     the PDV behind the simulated LAN:
#                                      bench_atraso_lan on ${RELE_IP:-127.0.0.5}:3050,
#                                      that many us one way (the PDV's IP is
#                                      the relay's, so it still answers a ping)
set -euo pipefail
# The figures are read and written with a decimal point whatever the
# regional settings (gawk reads "4.11" as 4 under pt_BR); the program keeps
# the caller's.
awk() { LC_ALL=C command awk "$@"; }
sort() { LC_ALL=C command sort "$@"; }

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${BUILD:-$SRC/build}}
N=${N:-100000}
REPS=${REPS:-3}
PW=${ISC_PASSWORD:-qlwtrbzno}
ATRASO_US=${ATRASO_US:-}
RELE_IP=${RELE_IP:-127.0.0.5}
PROG=$BUILD/sincronizador
# The benchmark programs are built only on request.
cmake -S "$SRC" -B "$BUILD" -DSINC_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target sincronizador bench_atraso_lan >/dev/null
[ -x "$PROG" ] || { echo "program not built: $PROG" >&2; exit 2; }

WORK=$(mktemp -d /tmp/sinc-bench-confere.XXXXXX)
chmod 777 "$WORK"
RELE_PID=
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

# The same customers as bench/run.sh's.
CLI_COLS="CODIGO, NOME, ENDERECO, COMPLEMENTO, ENDERECO_NUMERO, BAIRRO, MUNICIPIO, NFE_CIDADE_COD, ESTADO, IE_RG,
 IE_RG_ORGAOEXP, CNPJ_CPF, OBSERVACAO, TELEFONE, TELEFONE_2, TELEFONE_3, TELEFONE_RESIDENCIAL, FAX, CELULAR, CEP,
 PESSOA, FANTASIA, LIMITECRED, BLOQUEADO, SERASA, APELIDO"
CLI_VALS=":I, 'CLIENTE NÚMERO ' || :I, 'RUA DAS FLORES ' || MOD(:I, 997), 'APTO ' || MOD(:I, 50), MOD(:I, 9999),
 'CENTRO', 'SÃO PAULO', 3550308, 'SP', '1234567' || MOD(:I, 100), 'SSP', '123.456.789-' || MOD(:I, 100),
 'CLIENTE GERADO PARA MEDIÇÃO', '(11) 3333-' || MOD(:I, 10000), NULL, NULL, NULL, NULL,
 '(11) 99999-' || MOD(:I, 10000), '01310-100', 'F', 'FANTASIA ' || :I, MOD(:I, 5000) + 0.5, 0, 0,
 'APELIDO ' || MOD(:I, 1000)"
printf "SET TERM ^;\nEXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN\n WHILE (I <= %s) DO BEGIN\n  INSERT INTO CAD_CLIENTES (%s)\n  VALUES (%s);\n  I = I + 1;\n END\nEND^\nSET TERM ;^\nCOMMIT;\n" \
    "$N" "$CLI_COLS" "$CLI_VALS" > "$WORK/g.sql"

echo "== preparing: N=$N customers in $WORK"
criabanco "$WORK/ret.fdb" UTF8 retaguarda
isql "127.0.0.1:$WORK/ret.fdb" -i "$WORK/g.sql"
PDV_IP=127.0.0.1
if [ -n "$ATRASO_US" ]; then
    "$BUILD/bench_atraso_lan" "$RELE_IP" 3050 "$ATRASO_US" > "$WORK/rele.log" 2>&1 &
    RELE_PID=$!
    for _ in $(seq 1 50); do grep -q '^relay' "$WORK/rele.log" 2>/dev/null && break; sleep 0.1; done
    grep -q '^relay' "$WORK/rele.log" || { echo "relay did not start: $(cat "$WORK/rele.log")" >&2; exit 1; }
    PDV_IP=$RELE_IP
fi
echo "INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) VALUES (1, 'CAIXA1', '$PDV_IP', '$WORK/pdv.fdb', 1); COMMIT;" \
    | isql "127.0.0.1:$WORK/ret.fdb"
printf '[GENERAL]\nDATABASE=127.0.0.1:%s\n' "$WORK/ret.fdb" > "$WORK/raiz/01.INI"

sossega() { sync; sleep 1; }
# One run of the program, timed: whole process, its own time, peak memory.
roda() {   # label expected_status args...
    local label=$1 esperado=$2; shift 2
    local t0 t1 st=0
    sossega
    t0=$(now)
    TORVESAVAREJO_DIR="$WORK/raiz/" ISC_PASSWORD="$PW" SINC_TEMPO_CARGAS=1 /usr/bin/time -v -o "$WORK/time.txt" \
        "$PROG" "$@" > "$WORK/out-$label.txt" 2> "$WORK/err-$label.txt" || st=$?
    t1=$(now)
    [ "$st" = "$esperado" ] || { echo "$label ended with $st:" >&2; tail -5 "$WORK/out-$label.txt" "$WORK/err-$label.txt" >&2; exit 1; }
    S=$(echo "$t1 - $t0" | bc -l)
    KB=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$WORK/time.txt")
    PROPRIO=$(awk '/^tempo da(s cargas| conferência):/ { print $NF == "s" ? $(NF-1) : $NF }' "$WORK/err-$label.txt")
    [ -n "$PROPRIO" ] || { echo "$label: no time of its own in its errors" >&2; exit 1; }
}

: > "$WORK/linhas"
echo "== $REPS runs, PDV at $PDV_IP${ATRASO_US:+ (${ATRASO_US} us one way)}"
for rep in $(seq 1 "$REPS"); do
    rm -f "$WORK/pdv.fdb"
    criabanco "$WORK/pdv.fdb" WIN1252 pdv
    roda carga 0 carga clientes --pdv 1
    CS=$S; CP=$PROPRIO
    roda confere 0 confere --pdv 1 clientes
    grep -q "CAD_CLIENTES (clientes): 0 faltando, 0 sobrando, 0 diferentes, 0 na fila" "$WORK/out-confere.txt" \
        || { echo "the check found a difference:" >&2; cat "$WORK/out-confere.txt" >&2; exit 1; }
    echo "$CS $CP $S $PROPRIO $KB" | tee -a "$WORK/linhas" \
        | awk -v n="$N" '{ printf "run: load %6.2f s (own %6.2f s) | check %6.2f s (own %6.2f s) | check/load %4.2f (own %4.2f) | peak %6.1f MB\n", $1, $2, $3, $4, $3 / $1, $4 / $2, $5 / 1024 }'
done
mediana() { sort -g | awk '{ l[NR] = $0 } END { print l[int((NR + 1) / 2)] }'; }
awk -v n="$N" -v cs="$(cut -d' ' -f1 "$WORK/linhas" | mediana)" -v cp="$(cut -d' ' -f2 "$WORK/linhas" | mediana)" \
    -v ks="$(cut -d' ' -f3 "$WORK/linhas" | mediana)" -v kp="$(cut -d' ' -f4 "$WORK/linhas" | mediana)" \
    -v kb="$(cut -d' ' -f5 "$WORK/linhas" | sort -g | tail -1)" -v us="${ATRASO_US:-0}" 'BEGIN {
    printf "clientes, N=%d, %d us one way, medians: load %.2f s (own %.2f s, %.0f rows/s) | check %.2f s (own %.2f s, %.0f rows/s)\n",
           n, us, cs, cp, n / cp, ks, kp, n / kp
    printf "check / load: %.2f whole process, %.2f own time (target <= 0.60) | check peak %.1f MB = %.2f KB per row (target <= 3)\n",
           ks / cs, kp / cp, kb / 1024, kb / n }'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

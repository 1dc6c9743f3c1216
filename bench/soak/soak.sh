#!/usr/bin/env bash
# Fault soak of automatic mode (run by hand, as root; not part of the tests).
#
#   bench/soak/soak.sh [SECONDS] [BUILD_DIR]      default 600 s, build/
#
# Makes a back office and three PDV databases on the local server (CX1 and CX2
# at 127.0.0.1, CX3 behind a host in a network namespace of its own, relayed
# to the local server by build/soak_rele), runs `sincronizador automatico`
# for SECONDS while it keeps writing change files into the queues (company
# loads through `sincronizador carga empresa`, and files of its own on
# CAD_CLIENTES, the same keys written again and again), and injects faults at
# random moments, each kind several times:
#   attach   a PDV's or the back office's attachment killed (DELETE FROM MON$ATTACHMENTS)
#   shut     a PDV database shut down with gfix for a while, then online again
#   link     CX3's link down for a while, then up
#   term     SIGTERM to the program while a queue drains, then a restart
#   badfile  a failing change file in one queue, removed a minute later
# After each fault it writes a probe file into the queue concerned and times
# how long the program takes to apply it (the time to resume). At the end it
# waits for the queues to drain and checks every change written: it landed
# once, with its last written values, in the PDV it was meant for; no queue
# file is left; no PDV table lost rows; no run of the program crashed.
# Works only against the command line and the databases. The program runs with
# shortened settings (connect 5 s, stall 10 s, re-ping of offline PDVs 15 s).
set -uo pipefail

SRC=$(cd "$(dirname "$0")/../.." && pwd)
DUR=${1:-600}
BUILD=${2:-$SRC/build}
# The benchmark programs are built only on request.
cmake -S "$SRC" -B "$BUILD" -DSINC_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target sincronizador soak_rele >/dev/null
BUILD=$(cd "$BUILD" && pwd)
PROG=$BUILD/sincronizador
RELE=$BUILD/soak_rele
PW=${ISC_PASSWORD:-qlwtrbzno}
[ -x "$PROG" ] && [ -x "$RELE" ] || { echo "build first: cmake --build $BUILD --target sincronizador soak_rele" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "soak: needs root (network namespace, gfix on the server's files)" >&2; exit 2; }

W=$(mktemp -d /tmp/sinc-soak.XXXXXX); chmod 777 "$W"
RAIZ=$W/raiz/; mkdir -p "$RAIZ"
export TORVESAVAREJO_DIR=$RAIZ ISC_PASSWORD=$PW
export SINCRONIZADOR_CONNECT_TIMEOUT_MS=5000 SINCRONIZADOR_STALL_TIMEOUT_MS=10000 SINCRONIZADOR_REPING_MS=15000
LOG=$W/soak.log
say() { echo "$(date +%T) $*" | tee -a "$LOG"; }
isql() { isql-fb -q -user SYSDBA -password "$PW" -ch UTF8 "$@"; }
sqlv() { printf 'SET HEADING OFF;\n%s\n' "$2" | isql "127.0.0.1:$1" 2>&1 | sed '/^$/d; s/^ *//; s/ *$//'; }
sqlx() { printf '%s\nCOMMIT;\n' "$2" | isql "127.0.0.1:$1" >/dev/null 2>&1; }

cria() {   # file charset schema
    printf "SET NAMES UTF8;\nCREATE DATABASE '127.0.0.1:%s' USER 'SYSDBA' PASSWORD '%s' DEFAULT CHARACTER SET %s;\n" "$1" "$PW" "$2" > "$W/c.sql"
    isql -i "$W/c.sql" && isql "127.0.0.1:$1" -i "$SRC/tests/schema/$3.sql"
}
RET=$W/ret.fdb
cria "$RET" UTF8 retaguarda
for i in 1 2 3; do cria "$W/pdv$i.fdb" WIN1252 pdv; done
printf '[GENERAL]\nDATABASE=127.0.0.1:%s\n' "$RET" > "$RAIZ/01.INI"

# CX3's host: a namespace relayed to the local server.
coproc RELEP { "$RELE" 41; }
read -r -u "${RELEP[0]}" IP3 || { echo "soak: no namespace host" >&2; exit 2; }
rele() { echo "$1" >&"${RELEP[1]}"; read -r -u "${RELEP[0]}" _; }
sqlx "$RET" "INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) VALUES (1, 'CX1', '127.0.0.1', '$W/pdv1.fdb', 1);
INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) VALUES (2, 'CX2', '127.0.0.1', '$W/pdv2.fdb', 1);
INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) VALUES (3, 'CX3', '$IP3', '$W/pdv3.fdb', 1);
INSERT INTO EMPRESA (CODIGO, FANTASIA) VALUES (1, 'LOJA 0');"
declare -A BASE=([CX1]=$W/pdv1.fdb [CX2]=$W/pdv2.fdb [CX3]=$W/pdv3.fdb)
NOMES=(CX1 CX2 CX3)
for n in "${NOMES[@]}"; do mkdir -p "$RAIZ/PDV/EXPORT/$n"; done

# ---- the change files and the ledger -------------------------------------------
pad() { local s=$1; while [ ${#s} -lt "$2" ]; do s="$s$3"; done; printf '%s' "$s"; }
nome() { printf '%sA_%s%s.TXT' "$(pad "$1" 25 '!')" "$(pad "$2" 20 '@')" "$3"; }
declare -A ESPERA   # "PDV key" -> last value written
ESCRITAS=0
escreve() {   # pdv key value
    local f; f="$RAIZ/PDV/EXPORT/$1/$(nome CAD_CLIENTES CODIGO "$2")"
    printf 'CODIGO=%s\r\nNOME=%s\r\n' "$2" "$3" > "$f.tmp" && mv "$f.tmp" "$f"
    ESPERA["$1 $2"]=$3; ESCRITAS=$((ESCRITAS + 1))
}
EMPRESA=0
cargaEmpresa() {
    EMPRESA=$((EMPRESA + 1))
    sqlx "$RET" "UPDATE EMPRESA SET FANTASIA = 'LOJA $EMPRESA' WHERE CODIGO = 1;"
    "$PROG" carga empresa --pdv 1 >> "$W/empresa.out" 2>&1 && EMPRESA_OK=$EMPRESA
}
EMPRESA_OK=0

PID=""
limpa() { [ -n "$PID" ] && kill -TERM "$PID" 2>/dev/null; exec {RELEP[1]}>&- 2>/dev/null; wait 2>/dev/null; }
trap limpa EXIT

# ---- the program ------------------------------------------------------------------
RUNS=0; CRASHES=0; STATUSES=""
inicia() { RUNS=$((RUNS + 1)); "$PROG" automatico >> "$W/prog.out" 2>> "$W/prog.err" & PID=$!; }
termina() {   # signal; records the exit status
    kill -"$1" "$PID" 2>/dev/null; wait "$PID"; local rc=$?
    STATUSES="$STATUSES $rc"; [ "$rc" -ge 128 ] && CRASHES=$((CRASHES + 1))
}
ulimit -c unlimited; cd "$W"
inicia

# ---- faults --------------------------------------------------------------------------
declare -A FALTAS=([attach]=0 [shut]=0 [link]=0 [term]=0 [badfile]=0)
RETOMADAS=""; MAIOR=0; SEM=0
retoma() {   # pdv: a probe file must be applied within 60 s
    local k=$((900000 + RANDOM)) t0 f; t0=$(date +%s.%N)
    escreve "$1" "$k" "SONDA $k"
    f="$RAIZ/PDV/EXPORT/$1/$(nome CAD_CLIENTES CODIGO "$k")"
    while [ -e "$f" ] && (( $(echo "$(date +%s.%N) - $t0 < 60" | bc) )); do sleep 0.1; done
    local dt; dt=$(echo "$(date +%s.%N) - $t0" | bc)
    if [ -e "$RAIZ/PDV/EXPORT/$1/$(nome CAD_CLIENTES CODIGO "$k")" ]; then SEM=$((SEM + 1)); say "  not resumed within 60 s ($1)";
    else say "  resumed in ${dt} s ($1)"; fi
    RETOMADAS="$RETOMADAS $dt"; if (( $(echo "$dt > $MAIOR" | bc) )); then MAIOR=$dt; fi
}
falha() {
    local tipo=$1 alvo=${NOMES[$((RANDOM % 3))]}
    FALTAS[$tipo]=$((FALTAS[$tipo] + 1))
    case $tipo in
    attach)
        if (( RANDOM % 3 == 0 )); then say "fault attach: back office"; sqlx "$RET" "DELETE FROM MON\$ATTACHMENTS WHERE MON\$REMOTE_PID = $PID;"
        else say "fault attach: $alvo"; sqlx "${BASE[$alvo]}" "DELETE FROM MON\$ATTACHMENTS WHERE MON\$ATTACHMENT_ID <> CURRENT_CONNECTION;"; fi ;;
    shut)
        say "fault shut: $alvo"; gfix -user SYSDBA -password "$PW" -shut full -force 0 "127.0.0.1:${BASE[$alvo]}" >/dev/null 2>&1
        sleep $((5 + RANDOM % 15)); gfix -user SYSDBA -password "$PW" -online "127.0.0.1:${BASE[$alvo]}" >/dev/null 2>&1 ;;
    link)
        alvo=CX3; say "fault link: CX3 down"; rele down; sleep $((10 + RANDOM % 20)); rele up ;;
    term)
        say "fault term: SIGTERM"; termina TERM; say "  exit status $(echo "$STATUSES" | awk '{print $NF}')"; inicia ;;
    badfile)
        local f="$RAIZ/PDV/EXPORT/$alvo/$(nome 'TABELA_QUE_NAO_EXISTE' CODIGO 1)"
        say "fault badfile: $alvo"; printf 'CODIGO=1\r\n' > "$f"; sleep 60; rm -f "$f" ;;
    esac
    retoma "$alvo"
}

# ---- the run --------------------------------------------------------------------------
FIM=$(( $(date +%s) + DUR )); PROXIMA=$(( $(date +%s) + 15 + RANDOM % 20 ))
TIPOS=(attach shut link term badfile); ti=0
say "soak: $DUR s in $W (CX3 at $IP3)"
while [ "$(date +%s)" -lt "$FIM" ]; do
    for _ in 1 2 3 4 5; do n=${NOMES[$((RANDOM % 3))]}; k=$((1 + RANDOM % 300)); escreve "$n" "$k" "V$ESCRITAS"; done
    (( RANDOM % 20 == 0 )) && cargaEmpresa
    if [ "$(date +%s)" -ge "$PROXIMA" ]; then
        falha "${TIPOS[$((ti % 5))]}"; ti=$((ti + 1)); PROXIMA=$(( $(date +%s) + 10 + RANDOM % 30 ))
    fi
    sleep 0.5
done

# ---- drain and check ----------------------------------------------------------------------
say "draining the queues"
for _ in $(seq 1 120); do   # at most about a minute
    [ -z "$(find "$RAIZ/PDV/EXPORT" -maxdepth 2 -type f)" ] && break; sleep 0.5
done
termina TERM; PID=""
RESTAM=$(find "$RAIZ/PDV/EXPORT" -maxdepth 2 -type f | wc -l)
VERIF=0; ERRADAS=0
for n in "${NOMES[@]}"; do
    sqlv "${BASE[$n]}" "SELECT CODIGO || '=' || COALESCE(NOME, '') FROM CAD_CLIENTES;" > "$W/$n.rows"
    esperadas=0
    for chave in "${!ESPERA[@]}"; do
        [ "${chave% *}" = "$n" ] || continue; esperadas=$((esperadas + 1)); k=${chave#* }
        if [ "$(grep -c "^$k=" "$W/$n.rows")" = 1 ] && grep -qx "$k=${ESPERA[$chave]}" "$W/$n.rows"; then VERIF=$((VERIF + 1))
        else ERRADAS=$((ERRADAS + 1)); [ $ERRADAS -le 10 ] && say "  wrong: $n key $k expected '${ESPERA[$chave]}', has '$(grep "^$k=" "$W/$n.rows" | tr '\n' ' ')'"; fi
    done
    tem=$(wc -l < "$W/$n.rows")
    [ "$tem" -lt "$esperadas" ] && say "  $n holds $tem customer rows, $esperadas were written"
    emp=$(sqlv "${BASE[$n]}" "SELECT FANTASIA FROM EMPRESA WHERE CODIGO = 1;")
    [ "$EMPRESA_OK" -gt 0 ] && [ "$emp" != "LOJA $EMPRESA_OK" ] && { ERRADAS=$((ERRADAS + 1)); say "  $n company: '$emp', expected 'LOJA $EMPRESA_OK'"; }
done
CORES=$(find "$W" -maxdepth 1 -name 'core*' | wc -l)
say "faults: attach ${FALTAS[attach]}, shut ${FALTAS[shut]}, link ${FALTAS[link]}, term ${FALTAS[term]}, badfile ${FALTAS[badfile]}"
say "changes written: $ESCRITAS (keys: ${#ESPERA[@]}); verified: $VERIF; wrong or missing: $ERRADAS; company loads: $EMPRESA_OK of $EMPRESA"
say "queue files left: $RESTAM; runs: $RUNS; exit statuses:$STATUSES; crashes: $CRASHES; core files: $CORES"
say "longest time to resume: ${MAIOR} s; not resumed within 60 s: $SEM"
ok=1; [ "$ERRADAS" = 0 ] && [ "$RESTAM" = 0 ] && [ "$CRASHES" = 0 ] && [ "$CORES" = 0 ] && [ "$SEM" = 0 ] \
    && (( $(echo "$MAIOR <= 30" | bc) )) && ok=0
say "$([ $ok = 0 ] && echo PASS || echo FAIL); details in $W"
exit $ok

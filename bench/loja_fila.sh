#!/usr/bin/env bash
# Store-wide change-queue benchmark: a back office's new price list reaches
# every PDV of the store. Each of P PDVs (a database of its own on the local
# server, all registered in the back office's CAD_PDV and marked online)
# already holds the same ARQUIVOS products; its queue folder then gets one
# type "A" file of CAD_PRODUTOS per product, the whole row as the back office
# writes it with a new price (VALOR1). One `sincronizador fila` drains every
# queue (the first watchdog tick, then one send cycle).
#
# The time of a PDV is read from the day's log file: from the line that starts
# the send cycle to the last " - SINCRONISMO AUTOMÁTICO OK. <PDV>" line of
# that PDV (written once the file's commit is in). "last" is the latest of
# them: when the whole store has the new prices. The whole command's time
# (start-up, back office, ping pass included) is printed beside it.
# Afterwards every PDV must hold every product at its new price and every
# queue must be empty.
#
#   bench/loja_fila.sh [BUILD_DIR]
#   PDVS="1 20 50"          PDV counts (default)
#   ATRASOS="0 250 2000"    one-way delays in us; 0 is loopback, the others go
#                           through bench_atraso_lan on $RELE_IP (127.0.0.6)
#   ARQUIVOS=2000           files in each queue
#   RAPIDO=1                quick mode: PDVS="1 5", ATRASOS="0 250", ARQUIVOS=300
#   KEEP=1                  keeps the work folder (databases, logs)
set -euo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${BUILD:-$SRC/build}}
if [ -n "${RAPIDO:-}" ]; then
    PDVS=${PDVS:-"1 5"}; ATRASOS=${ATRASOS:-"0 250"}; ARQUIVOS=${ARQUIVOS:-300}
fi
PDVS=${PDVS:-"1 20 50"}
ATRASOS=${ATRASOS:-"0 250 2000"}
ARQUIVOS=${ARQUIVOS:-2000}
PW=${ISC_PASSWORD:-qlwtrbzno}
RELE_IP=${RELE_IP:-127.0.0.6}   # another loopback address when that one is taken
PROG=$BUILD/sincronizador
RELE=$BUILD/bench_atraso_lan
cmake -S "$SRC" -B "$BUILD" -DSINC_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target sincronizador bench_atraso_lan >/dev/null
[ -x "$PROG" ] || { echo "program not built: $PROG" >&2; exit 2; }
[ -x "$RELE" ] || { echo "relay not built: $RELE" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed to write the change files" >&2; exit 2; }

MAXP=0
for p in $PDVS; do [ "$p" -gt "$MAXP" ] && MAXP=$p; done

WORK=$(mktemp -d /tmp/sinc-bench-loja-fila.XXXXXX)
chmod 777 "$WORK"
RELE_PID=
limpa() {
    [ -n "$RELE_PID" ] && kill "$RELE_PID" 2>/dev/null && wait "$RELE_PID" 2>/dev/null
    if [ -z "${KEEP:-}" ]; then rm -rf "$WORK"; else echo "kept $WORK"; fi
}
trap limpa EXIT

isql() { isql-fb -q -user SYSDBA -password "$PW" -ch UTF8 "$@"; }
criabanco() {   # file charset schema
    printf "SET NAMES UTF8;\nCREATE DATABASE '127.0.0.1:%s' USER 'SYSDBA' PASSWORD '%s' DEFAULT CHARACTER SET %s;\n" \
        "$1" "$PW" "$2" > "$WORK/cria.sql"
    isql -i "$WORK/cria.sql"
    isql "127.0.0.1:$1" -i "$SRC/tests/schema/$3.sql"
}
valor() {   # SQL -> one value
    printf 'SET HEADING OFF;\n%s\n' "$2" | isql "127.0.0.1:$1" | tr -d ' \n'
}

inicia_rele() {   # delay_us
    "$RELE" "$RELE_IP" 3050 "$1" > "$WORK/rele.log" 2>&1 &
    RELE_PID=$!
    for _ in $(seq 1 50); do grep -q '^relay' "$WORK/rele.log" 2>/dev/null && return; sleep 0.1; done
    echo "relay did not start: $(cat "$WORK/rele.log")" >&2; exit 1
}
para_rele() {
    kill -TERM "$RELE_PID"; wait "$RELE_PID" 2>/dev/null || true; RELE_PID=
}

echo "== preparing in $WORK: $MAXP PDVs of $ARQUIVOS products each"
criabanco "$WORK/ret.fdb" WIN1252 retaguarda
mkdir -p "$WORK/raiz"
printf '[GENERAL]\nDATABASE=127.0.0.1:%s\n' "$WORK/ret.fdb" > "$WORK/raiz/01.INI"
export TORVESAVAREJO_DIR=$WORK/raiz
LOG_DIR=$WORK/raiz/LOG

# One PDV with the products, its price at round 0, then copied for the others
# (the server has closed it once isql is gone).
criabanco "$WORK/modelo.fdb" WIN1252 pdv
cat > "$WORK/produtos.sql" <<EOF
SET TERM ^;
EXECUTE BLOCK AS
DECLARE k INTEGER = 1;
BEGIN
  WHILE (k <= $ARQUIVOS) DO
  BEGIN
    INSERT INTO CAD_PRODUTOS (COD_BARRAS, CODIGO, CODIGO_EAN, MERCADORIA, APELIDO, UM, VALOR1, NCM)
    VALUES (7890000000000 + :k, :k, '789' || :k, 'PRODUTO AÇÚCAR REFINADO ' || :k, 'AÇÚCAR ' || :k, 'UN',
            MOD(:k, 300) + 0.5, '09012100');
    k = k + 1;
  END
END^
SET TERM ;^
COMMIT;
EOF
isql "127.0.0.1:$WORK/modelo.fdb" -i "$WORK/produtos.sql"
for i in $(seq 1 "$MAXP"); do
    cp "$WORK/modelo.fdb" "$WORK/pdv$i.fdb"
    chmod 666 "$WORK/pdv$i.fdb"
done
cadastra() {   # P ip: the register holds PDVs 1 to P, all online
    {
        echo "DELETE FROM CAD_PDV;"
        for i in $(seq 1 "$1"); do
            echo "INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) VALUES ($i, 'CAIXA$i', '$2', '$WORK/pdv$i.fdb', 1);"
        done
        echo "COMMIT;"
    } > "$WORK/cadpdv.sql"
    isql "127.0.0.1:$WORK/ret.fdb" -i "$WORK/cadpdv.sql"
}

# The price list of round r: every product's price becomes MOD(k, 300) + r/100
# (a new price at every round, so each file changes its row).
gera() {   # folder round
    python3 - "$1" "$ARQUIVOS" "$2" <<'EOF'
import os, sys
pasta, n, r = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def nome(tabela, campo, chave):
    return tabela.ljust(25, '!') + 'A_' + campo.ljust(20, '@') + str(chave) + '.TXT'
for k in range(1, n + 1):
    valores = [('COD_BARRAS', 7890000000000 + k), ('CODIGO', k), ('CODIGO_EAN', '789%d' % k),
               ('MERCADORIA', 'PRODUTO AÇÚCAR REFINADO %d' % k), ('APELIDO', 'AÇÚCAR %d' % k), ('UM', 'UN'),
               ('VALOR1', '%d,%02d' % (k % 300, r)), ('NCM', '09012100')]
    texto = ''.join('%s=%s\r\n' % (c, v) for c, v in valores)
    with open(os.path.join(pasta, nome('CAD_PRODUTOS', 'COD_BARRAS', 7890000000000 + k)), 'wb') as f:
        f.write(texto.encode('cp1252'))
EOF
}

RODADA=0
declare -A ULTIMO   # "delay P" -> seconds until the last PDV was done

roda() {   # P delay_us ip
    local P=$1 atraso=$2 ip=$3
    RODADA=$((RODADA + 1))
    local r=$((RODADA % 100))
    cadastra "$P" "$ip"
    rm -rf "$WORK/lista"; mkdir -p "$WORK/lista"
    gera "$WORK/lista" "$r"
    rm -rf "$WORK/raiz/PDV"
    for i in $(seq 1 "$P"); do
        mkdir -p "$WORK/raiz/PDV/EXPORT/CAIXA$i/SQL_ERROR"
        cp "$WORK/lista"/* "$WORK/raiz/PDV/EXPORT/CAIXA$i/"
    done
    # A list written before the cycle: a file changed in the last two seconds
    # would wait for the next one.
    find "$WORK/raiz/PDV/EXPORT" -maxdepth 2 -type f -name '*.TXT' -exec touch -d '-10 seconds' {} +
    rm -rf "$LOG_DIR"
    local t0 t1
    t0=$(date +%s.%N)
    "$PROG" fila > "$WORK/out.txt" 2> "$WORK/err.txt" || {
        echo "fila failed:"; tail -5 "$WORK/err.txt"; exit 1; }
    t1=$(date +%s.%N)

    # Checks: empty queues, nothing in SQL_ERROR, every product at the new price.
    local resta erros errados=0
    resta=$(find "$WORK/raiz/PDV/EXPORT" -mindepth 2 -maxdepth 2 -type f | wc -l)
    erros=$(find "$WORK/raiz/PDV/EXPORT" -path '*/SQL_ERROR/*' -type f | wc -l)
    for i in $(seq 1 "$P"); do
        local ok
        ok=$(valor "$WORK/pdv$i.fdb" "SELECT COUNT(*) FROM CAD_PRODUTOS WHERE VALOR1 = MOD(CODIGO, 300) + $r / 100.00;")
        [ "$ok" = "$ARQUIVOS" ] || { errados=$((errados + 1)); echo "PDV CAIXA$i: $ok of $ARQUIVOS products at the new price"; }
    done
    [ "$resta" = 0 ] || echo "queues not drained: $resta files left"
    [ "$erros" = 0 ] || echo "$erros files in SQL_ERROR"

    local rotulo; [ "$atraso" = 0 ] && rotulo=loopback || rotulo="${atraso}us"
    local linha
    linha=$(python3 - "$LOG_DIR" "$P" "$ARQUIVOS" "$t0" "$t1" "$rotulo" "$resta" "$errados" <<'EOF'
import sys, os, re, datetime
pasta, P, n, t0, t1, rotulo, resta, errados = sys.argv[1:]
P, n = int(P), int(n)
linhas = []
for f in sorted(os.listdir(pasta)):
    linhas += open(os.path.join(pasta, f), encoding='utf-8', errors='replace').read().splitlines()
carimbo = re.compile(r'^(\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d[.,]\d{3})')
def quando(l):
    m = carimbo.match(l)
    return datetime.datetime.strptime(m.group(1).replace('T', ' ').replace(',', '.'), '%Y-%m-%d %H:%M:%S.%f') if m else None
inicio = None
fim = {}
ok = re.compile(r' - SINCRONISMO AUTOMÁTICO OK\. (CAIXA\d+)\s*$')
contados = {}
for l in linhas:
    t = quando(l)
    if t is None:
        continue
    if inicio is None and 'INICIO SINCRONISMO AUTOMÁTICO' in l:
        inicio = t
    m = ok.search(l)
    if m:
        fim[m.group(1)] = t
        contados[m.group(1)] = contados.get(m.group(1), 0) + 1
if inicio is None or not fim:
    print('NO-LOG'); sys.exit()
tempos = sorted((t - inicio).total_seconds() for t in fim.values())
ultimo = tempos[-1]
print('%-9s P=%-3d files %d each  last PDV done %7.2f s  first %7.2f s  median %7.2f s  command %7.2f s  %6.0f files/s  PDVs logged %d  left %s  wrong %s'
      % (rotulo, P, n, ultimo, tempos[0], tempos[len(tempos) // 2], float(t1) - float(t0),
         P * n / ultimo if ultimo > 0 else 0, len(fim), resta, errados))
print('ULTIMO %.3f' % ultimo)
EOF
)
    if [ "$linha" = NO-LOG ]; then
        echo "no send cycle or applied file in the log ($LOG_DIR)"; ULTIMO["$atraso $P"]=; return
    fi
    printf '%s\n' "$linha" | grep -v '^ULTIMO'
    ULTIMO["$atraso $P"]=$(printf '%s\n' "$linha" | sed -n 's/^ULTIMO //p')
}

for atraso in $ATRASOS; do
    if [ "$atraso" = 0 ]; then
        ip=127.0.0.1
    else
        inicia_rele "$atraso"; ip=$RELE_IP
    fi
    for P in $PDVS; do roda "$P" "$atraso" "$ip"; done
    [ "$atraso" = 0 ] || para_rele
done

# Ratios and targets.
python3 - "$ARQUIVOS" <<EOF
import sys
n = int(sys.argv[1])
u = {}
for par in """$(for k in "${!ULTIMO[@]}"; do echo "$k ${ULTIMO[$k]}"; done)""".split('\n'):
    c = par.split()
    if len(c) == 3:
        u[(int(c[0]), int(c[1]))] = float(c[2])
def rot(a): return 'loopback' if a == 0 else '%d us' % a
print('== last PDV done, against one PDV')
for a in sorted({a for a, _ in u}):
    if (a, 1) in u:
        for p in sorted(q for b, q in u if b == a and q > 1):
            print('%-9s last of %d / one PDV = %.2f / %.2f s = %.1f x' % (rot(a), p, u[(a, p)], u[(a, 1)], u[(a, p)] / u[(a, 1)]))
print('== targets (2000 files a PDV)' + ('' if n == 2000 else ': not judged with ARQUIVOS=%d' % n))
def alvo(texto, chave, ok):
    if chave not in u: return
    print('%-48s %s' % (texto, ('met' if ok(u) else 'MISSED') if n == 2000 else '-'))
alvo('loopback: last of 20 within 3 x one PDV', (0, 20), lambda u: (0, 1) in u and u[(0, 20)] <= 3 * u[(0, 1)])
alvo('250 us: last of 20 within 3 x one PDV', (250, 20), lambda u: (250, 1) in u and u[(250, 20)] <= 3 * u[(250, 1)])
alvo('2000 us: last of 20 within 10 s', (2000, 20), lambda u: u[(2000, 20)] <= 10)
alvo('250 us: 50 PDVs within 20 s', (250, 50), lambda u: u[(250, 50)] <= 20)
alvo('2000 us: one PDV within 3 s', (2000, 1), lambda u: u[(2000, 1)] <= 3)
EOF

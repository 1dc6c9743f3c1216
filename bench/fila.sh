#!/usr/bin/env bash
# Change-queue benchmark: one PDV whose queue folder holds N change files of
# realistic rows (customers, products, stock, company; Windows-1252 text with
# accents; some keys written twice, so the later file replaces the earlier
# one as it would in the store), drained by `sincronizador fila` (the first
# watchdog tick, then one send cycle).
#
# Prints, for each N: files per second of the whole command, the program's
# CPU time per file (user + system, /usr/bin/time) and, in a separate pass of
# at most 500 files through bench_atraso_lan at zero delay, the messages the
# program sent to the PDV's server per file (a round trip each). Afterwards it
# checks that the queue is empty and that the PDV holds one row per key.
# Each N is drained twice: into an empty PDV, then the same files again over
# the rows they wrote ("again": every change an update in place).
#
#   bench/fila.sh [BUILD_DIR]              N="2000 20000" by default
#   ATRASO_US=250 bench/fila.sh            the PDV behind a simulated LAN
#                                          (250 us one way through the relay)
set -euo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${BUILD:-$SRC/build}}
NS=${N:-"2000 20000"}
PW=${ISC_PASSWORD:-qlwtrbzno}
ATRASO_US=${ATRASO_US:-}
RELE_IP=${RELE_IP:-127.0.0.5}   # another loopback address when that one is taken
PROG=$BUILD/sincronizador
RELE=$BUILD/bench_atraso_lan
# The benchmark programs are built only on request.
cmake -S "$SRC" -B "$BUILD" -DSINC_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target sincronizador bench_atraso_lan >/dev/null
[ -x "$PROG" ] || { echo "program not built: $PROG" >&2; exit 2; }
[ -x "$RELE" ] || { echo "relay not built: $RELE (cmake --build $BUILD --target bench_atraso_lan)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed to write the change files" >&2; exit 2; }

WORK=$(mktemp -d /tmp/sinc-bench-fila.XXXXXX)
chmod 777 "$WORK"
RELE_PID=
limpa() {
    [ -n "$RELE_PID" ] && kill "$RELE_PID" 2>/dev/null && wait "$RELE_PID" 2>/dev/null
    [ -n "${KEEP:-}" ] || rm -rf "$WORK"
}
trap limpa EXIT

isql() { isql-fb -q -user SYSDBA -password "$PW" -ch UTF8 "$@"; }
criabanco() {   # file charset schema
    printf "SET NAMES UTF8;\nCREATE DATABASE '127.0.0.1:%s' USER 'SYSDBA' PASSWORD '%s' DEFAULT CHARACTER SET %s;\n" \
        "$1" "$PW" "$2" > "$WORK/cria.sql"
    isql -i "$WORK/cria.sql"
    isql "127.0.0.1:$1" -i "$SRC/tests/schema/$3.sql"
}

# Starts the relay on $RELE_IP:3050 with the given one-way delay (us).
inicia_rele() {
    "$RELE" "$RELE_IP" 3050 "$1" > "$WORK/rele.log" 2>&1 &
    RELE_PID=$!
    for _ in $(seq 1 50); do grep -q '^relay' "$WORK/rele.log" 2>/dev/null && return; sleep 0.1; done
    echo "relay did not start: $(cat "$WORK/rele.log")" >&2; exit 1
}
para_rele() {
    kill -TERM "$RELE_PID"; wait "$RELE_PID" 2>/dev/null || true; RELE_PID=
}

# Writes n change files into folder $1 (python: names, CR LF, Windows-1252).
gera() {   # folder n
    python3 - "$1" "$2" <<'EOF'
import os, sys, random
pasta, n = sys.argv[1], int(sys.argv[2])
random.seed(7)
def nome(tabela, campo, chave):
    return tabela.ljust(25, '!') + 'A_' + campo.ljust(20, '@') + str(chave) + '.TXT'
ruas = ['RUA DAS FLORES', 'AVENIDA SÃO JOÃO', 'TRAVESSA DA CONCEIÇÃO', 'PRAÇA DA ESTAÇÃO']
cidades = ['SÃO PAULO', 'GOIÂNIA', 'MACEIÓ', 'FLORIANÓPOLIS', 'BELÉM']
def cliente(k):
    return [('CODIGO', k), ('NOME', 'CLIENTE JOSÉ DA CONCEIÇÃO %d' % k), ('ENDERECO', '%s %d' % (random.choice(ruas), k % 997)),
            ('BAIRRO', 'CENTRO'), ('MUNICIPIO', random.choice(cidades)), ('ESTADO', 'SP'), ('CNPJ_CPF', '123.456.789-%02d' % (k % 100)),
            ('OBSERVACAO', 'CLIENTE ANTIGO, CRÉDITO LIBERADO'), ('CEP', '01310-100'), ('PESSOA', 'F'),
            ('LIMITECRED', '%d,50' % (k % 5000)), ('BLOQUEADO', '0')]
def produto(k):
    return [('COD_BARRAS', 7890000000000 + k), ('CODIGO', k), ('CODIGO_EAN', '789%d' % k),
            ('MERCADORIA', 'PRODUTO AÇÚCAR REFINADO %d' % k), ('APELIDO', 'AÇÚCAR %d' % k), ('UM', 'UN'),
            ('VALOR1', '%d,99' % (k % 300)), ('NCM', '09012100')]
def estoque(k):
    return [('EMPRESA', 1), ('DEPARTAMENTO', 1), ('COD_BARRAS', 7890000000000 + k), ('QTD', '%d,5' % (k % 90))]
def empresa(k):
    return [('CODIGO', k), ('RAZAO_SOCIAL', 'MERCADO SÃO JOSÉ LTDA %d' % k), ('FANTASIA', 'MERCADINHO'), ('UF', 'SP'),
            ('CAPITAL_SOCIAL', '10000,00')]
tipos = [('CAD_CLIENTES', 'CODIGO', cliente, 0.45), ('CAD_PRODUTOS', 'COD_BARRAS', produto, 0.35),
         ('CAD_PRODUTOS_ESTOQUE', 'COD_BARRAS', estoque, 0.19), ('EMPRESA', 'CODIGO', empresa, 0.01)]
escritos = set()
feitos = 0
while len(escritos) < n:
    r = random.random(); acc = 0
    for tabela, campo, linhas, peso in tipos:
        acc += peso
        if r <= acc: break
    # one key in ten is written a second time (the later file replaces it)
    k = random.randint(1, max(1, n // 10)) if (feitos % 10 == 9 and escritos) else feitos + 1
    feitos += 1
    if tabela == 'EMPRESA': k = 1 + k % 3
    valores = linhas(k)
    chave = dict(valores)[campo]
    arquivo = nome(tabela, campo, chave)
    texto = ''.join('%s=%s\r\n' % (c, v) for c, v in valores)
    with open(os.path.join(pasta, arquivo), 'wb') as f:
        f.write(texto.encode('cp1252'))
    escritos.add(arquivo)
EOF
}

echo "== preparing in $WORK"
criabanco "$WORK/ret.fdb" WIN1252 retaguarda
mkdir -p "$WORK/raiz"
printf '[GENERAL]\nDATABASE=127.0.0.1:%s\n' "$WORK/ret.fdb" > "$WORK/raiz/01.INI"
export TORVESAVAREJO_DIR=$WORK/raiz
FILA=$WORK/raiz/PDV/EXPORT/CAIXA1

roda() {   # n ip label -> prints one line
    local n=$1 ip=$2 rotulo=$3
    rm -f "$WORK/pdv.fdb"
    criabanco "$WORK/pdv.fdb" WIN1252 pdv
    echo "DELETE FROM CAD_PDV; INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) VALUES (1, 'CAIXA1', '$ip', '$WORK/pdv.fdb', 1); COMMIT;" \
        | isql "127.0.0.1:$WORK/ret.fdb"
    rm -rf "$FILA"; mkdir -p "$FILA/SQL_ERROR"
    drena "$n" "$rotulo"
    # The same files again, over the rows they wrote: every change is then an
    # update in place.
    [ -z "${SO_INSERE:-}" ] && drena "$n" "$rotulo again"
    return 0
}

drena() {   # n label -> prints one line
    local n=$1 rotulo=$2
    gera "$FILA" "$n"
    # A queue that filled before the cycle: a file changed in the last two
    # seconds would wait for the next cycle.
    find "$FILA" -maxdepth 1 -type f -exec touch -d '-10 seconds' {} +
    local arquivos; arquivos=$(find "$FILA" -maxdepth 1 -type f | wc -l)
    local t0 t1
    t0=$(date +%s.%N)
    ${STRACE:-} /usr/bin/time -f '%U %S %M' -o "$WORK/time.txt" "$PROG" fila > "$WORK/out.txt" 2> "$WORK/err.txt" || {
        echo "fila failed:"; tail -5 "$WORK/err.txt"; exit 1; }
    t1=$(date +%s.%N)
    local resta; resta=$(find "$FILA" -maxdepth 1 -type f | wc -l)
    read -r u s m < "$WORK/time.txt"
    local linhas
    linhas=$(printf 'SET HEADING OFF;\nSELECT (SELECT COUNT(*) FROM CAD_CLIENTES) + (SELECT COUNT(*) FROM CAD_PRODUTOS) + (SELECT COUNT(*) FROM CAD_PRODUTOS_ESTOQUE) + (SELECT COUNT(*) FROM EMPRESA) FROM RDB$DATABASE;\n' \
        | isql "127.0.0.1:$WORK/pdv.fdb" | tr -d ' \n')
    python3 - "$rotulo" "$arquivos" "$t0" "$t1" "$u" "$s" "$m" "$resta" "$linhas" <<'EOF'
import sys
rot, n, t0, t1, u, s, m, resta, linhas = sys.argv[1:]
n = int(n); dt = float(t1) - float(t0)
print("%-22s files %6d  %7.1f files/s  %6.3f ms CPU/file  %6.1f s  peak %d MB  left %s  rows %s"
      % (rot, n, n / dt, (float(u) + float(s)) * 1000 / n, dt, int(m) // 1024, resta, linhas))
EOF
    [ "$resta" = 0 ] || { echo "queue not drained: $resta files left"; tail -5 "$WORK/err.txt"; }
    [ "$linhas" = "$arquivos" ] || echo "PDV rows ($linhas) differ from files ($arquivos)"
}

if [ -n "$ATRASO_US" ]; then
    inicia_rele "$ATRASO_US"
    for n in $NS; do roda "$n" "$RELE_IP" "lan ${ATRASO_US}us N=$n"; done
    para_rele
else
    for n in $NS; do roda "$n" 127.0.0.1 "loopback N=$n"; done
fi

# Round trips per file: the same kind of queue through the relay at zero
# delay, counting the messages the program sent to the server.
n=500
inicia_rele 0
SO_INSERE=1 roda "$n" "$RELE_IP" "relay 0us N=$n" > /dev/null
para_rele
python3 - "$WORK/rele.log" "$n" <<'EOF'
import sys, re
txt = open(sys.argv[1]).read()
m = re.search(r'client->server (\d+) chunks', txt)
if m:
    print("round trips per file  %.1f  (messages client->server %s for %s files, connects included)"
          % (int(m.group(1)) / int(sys.argv[2]), m.group(1), sys.argv[2]))
EOF

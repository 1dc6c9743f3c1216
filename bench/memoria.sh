#!/usr/bin/env bash
# Peak memory (largest resident set, /usr/bin/time -f %M) of
#   - the customer load (`carga clientes --pdv 1`) of N1 and N2 rows (default
#     100 000 and 400 000) into an empty PDV, and again into the PDV that now
#     holds them (every row equal: both sides read, nothing written);
#   - `sincronizador status` over a queue folder of NF change files (default
#     100 000), which lists the queue as the send cycle does.
# With BASE=<build folder of another version> every case also runs with that
# version's program, the two alternating, and the ratio is printed.
# Target: the customer load of N2 rows peaks at no more than LIMITE_MB (100).
#
#   bench/memoria.sh [BUILD_DIR]        BASE=... N1=... N2=... NF=... LIMITE_MB=...
set -euo pipefail
awk() { LC_ALL=C command awk "$@"; }

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${BUILD:-$SRC/build}}
BASE=${BASE:-}
N1=${N1:-100000}
N2=${N2:-400000}
NF=${NF:-100000}
LIMITE_MB=${LIMITE_MB:-100}
PW=${ISC_PASSWORD:-qlwtrbzno}
cmake -S "$SRC" -B "$BUILD" -DSINC_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target sincronizador >/dev/null
command -v python3 >/dev/null || { echo "python3 is needed to write the change files" >&2; exit 2; }
PROGS=("$BUILD/sincronizador")
NOMES=(este)
if [ -n "$BASE" ]; then
    [ -x "$BASE/sincronizador" ] || { echo "not built: $BASE/sincronizador" >&2; exit 2; }
    PROGS+=("$BASE/sincronizador")
    NOMES+=(base)
fi

WORK=$(mktemp -d /tmp/sinc-bench-memoria.XXXXXX)
chmod 777 "$WORK"
fim() { [ -n "${KEEP:-}" ] || rm -rf "$WORK"; }
trap fim EXIT

isql() { isql-fb -q -user SYSDBA -password "$PW" -ch UTF8 "$@"; }
criabanco() {   # file charset schema
    printf "SET NAMES UTF8;\nCREATE DATABASE '127.0.0.1:%s' USER 'SYSDBA' PASSWORD '%s' DEFAULT CHARACTER SET %s;\n" \
        "$1" "$PW" "$2" > "$WORK/cria.sql"
    isql -i "$WORK/cria.sql"
    isql "127.0.0.1:$1" -i "$SRC/tests/schema/$3.sql"
}
conta() {   # database table
    echo "SELECT COUNT(*) FROM $2;" | isql "127.0.0.1:$1" | tr -dc 0-9
}

# The customers of bench/run.sh and bench/igual.sh.
CLI_COLS="CODIGO, NOME, ENDERECO, COMPLEMENTO, ENDERECO_NUMERO, BAIRRO, MUNICIPIO, NFE_CIDADE_COD, ESTADO, IE_RG,
 IE_RG_ORGAOEXP, CNPJ_CPF, OBSERVACAO, TELEFONE, TELEFONE_2, TELEFONE_3, TELEFONE_RESIDENCIAL, FAX, CELULAR, CEP,
 PESSOA, FANTASIA, LIMITECRED, BLOQUEADO, SERASA, APELIDO"
CLI_VALS=":I, 'CLIENTE NÚMERO ' || :I, 'RUA DAS FLORES ' || MOD(:I, 997), 'APTO ' || MOD(:I, 50), MOD(:I, 9999),
 'CENTRO', 'SÃO PAULO', 3550308, 'SP', '1234567' || MOD(:I, 100), 'SSP', '123.456.789-' || MOD(:I, 100),
 'CLIENTE GERADO PARA MEDIÇÃO', '(11) 3333-' || MOD(:I, 10000), NULL, NULL, NULL, NULL,
 '(11) 99999-' || MOD(:I, 10000), '01310-100', 'F', 'FANTASIA ' || :I, MOD(:I, 5000) + 0.5, 0, 0,
 'APELIDO ' || MOD(:I, 1000)"

# A back office of n customers with PDV 1 registered, in its own root folder.
loja() {   # n
    local n=$1 dir=$WORK/loja-$1
    mkdir -p "$dir/raiz"; chmod 777 "$dir"
    criabanco "$dir/ret.fdb" UTF8 retaguarda
    printf "SET TERM ^;\nEXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN\n WHILE (I <= %s) DO BEGIN\n  INSERT INTO CAD_CLIENTES (%s)\n  VALUES (%s);\n  I = I + 1;\n END\nEND^\nSET TERM ;^\nCOMMIT;\n" \
        "$n" "$CLI_COLS" "$CLI_VALS" > "$dir/g.sql"
    isql "127.0.0.1:$dir/ret.fdb" -i "$dir/g.sql"
    echo "INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) VALUES (1, 'CAIXA1', '127.0.0.1', '$dir/pdv.fdb', 1); COMMIT;" \
        | isql "127.0.0.1:$dir/ret.fdb"
    printf '[GENERAL]\nDATABASE=127.0.0.1:%s\n' "$dir/ret.fdb" > "$dir/raiz/01.INI"
}

# Runs the program of version v in the root folder of the store of n rows;
# the peak in KB goes to $WORK/m-<version>-<case>.
mede() {   # v n case args...
    local v=$1 n=$2 caso=$3; shift 3
    local dir=$WORK/loja-$n
    sync; sleep 1
    TORVESAVAREJO_DIR="$dir/raiz/" ISC_PASSWORD="$PW" /usr/bin/time -f '%M' -o "$WORK/time.txt" \
        "${PROGS[$v]}" "$@" > "$WORK/out.txt" 2> "$WORK/err.txt" \
        || { echo "${NOMES[$v]} ($caso) failed:" >&2; tail -5 "$WORK/err.txt" >&2; exit 1; }
    tail -1 "$WORK/time.txt" > "$WORK/m-${NOMES[$v]}-$caso"
}

carga() {   # v n
    local v=$1 n=$2 dir=$WORK/loja-$2
    rm -f "$dir/pdv.fdb"; criabanco "$dir/pdv.fdb" WIN1252 pdv
    mede "$v" "$n" "vazio-$n" carga clientes --pdv 1
    [ "$(conta "$dir/pdv.fdb" CAD_CLIENTES)" = "$n" ] || { echo "${NOMES[$v]}: the PDV lacks customers" >&2; exit 1; }
    mede "$v" "$n" "igual-$n" carga clientes --pdv 1
    [ "$(conta "$dir/pdv.fdb" CAD_CLIENTES)" = "$n" ] || { echo "${NOMES[$v]}: the PDV lacks customers" >&2; exit 1; }
}

echo "== preparing: $N1 and $N2 customers, a queue of $NF files, in $WORK"
loja "$N1"
loja "$N2"
# The queue in a root folder of its own (the loads' runs list their PDV's
# queue too), on the back office of N1 rows.
mkdir -p "$WORK/loja-fila/raiz"; chmod 777 "$WORK/loja-fila"
cp "$WORK/loja-$N1/raiz/01.INI" "$WORK/loja-fila/raiz/"
FILA=$WORK/loja-fila/raiz/PDV/EXPORT/CAIXA1
mkdir -p "$FILA/SQL_ERROR"
python3 - "$FILA" "$NF" <<'EOF'
import os, sys
pasta, n = sys.argv[1], int(sys.argv[2])
tabelas = [('CAD_CLIENTES', 'CODIGO'), ('CAD_PRODUTOS', 'COD_BARRAS'), ('CAD_PRODUTOS_ESTOQUE', 'COD_BARRAS')]
for k in range(1, n + 1):
    tabela, campo = tabelas[k % 3]
    nome = tabela.ljust(25, '!') + 'A_' + campo.ljust(20, '@') + str(7890000000000 + k) + '.TXT'
    with open(os.path.join(pasta, nome), 'wb') as f:
        f.write(('%s=%d\r\nNOME=CLIENTE %d\r\n' % (campo, 7890000000000 + k, k)).encode('cp1252'))
EOF

for v in "${!PROGS[@]}"; do
    carga "$v" "$N1"
    carga "$v" "$N2"
    mede "$v" fila fila status
    grep -q "$NF" "$WORK/out.txt" || { echo "${NOMES[$v]}: status does not count $NF entries:" >&2; cat "$WORK/out.txt" >&2; exit 1; }
done

mb() { awk -v k="$(cat "$1")" 'BEGIN { printf "%7.1f MB", k / 1024 }'; }
for caso in "vazio-$N1" "igual-$N1" "vazio-$N2" "igual-$N2" fila; do
    case $caso in
        vazio-*) o="customer load, ${caso#vazio-} rows, empty PDV";;
        igual-*) o="customer load, ${caso#igual-} rows, PDV holding them";;
        fila) o="status, queue of $NF files";;
    esac
    linha=$(printf "%-46s" "$o")
    for v in "${NOMES[@]}"; do linha+=" | $v $(mb "$WORK/m-$v-$caso")"; done
    if [ -n "$BASE" ]; then
        linha+=$(awk -v a="$(cat "$WORK/m-este-$caso")" -v b="$(cat "$WORK/m-base-$caso")" 'BEGIN { printf " | este / base %4.2f", a / b }')
    fi
    echo "$linha"
done
pico=0
for c in "vazio-$N2" "igual-$N2"; do
    m=$(cat "$WORK/m-este-$c"); [ "$m" -gt "$pico" ] && pico=$m
done
if [ "$pico" -le $((LIMITE_MB * 1024)) ]; then
    echo "target: the $N2-row customer load peaks at no more than $LIMITE_MB MB: met ($((pico / 1024)) MB)"
else
    echo "target: the $N2-row customer load peaks at no more than $LIMITE_MB MB: NOT met ($((pico / 1024)) MB)"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

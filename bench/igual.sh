#!/usr/bin/env bash
# "carga tudo" into a PDV that already holds the store's rows: a back office of
# N_CLI customers (default 100 000) and N_PRO products (50 000), each product
# with a stock row, loaded by the built program with `carga tudo --pdv 1
# --zerar-produtos ${ZERAR:-sim}` into
#   (a) an empty PDV,
#   (b) the same PDV again, now equal to the back office,
#   (c) the same PDV after 1 % of its customers, products and stock rows were
#       changed there (a name, a price, a quantity).
# With BASE=<build folder of another version> the same three runs are made
# with that version's program too, the two alternating run by run (each
# version's (a) into a fresh PDV), REPS times (default 3); every figure printed
# is the median of its runs, and the ratio of the two versions' medians.
# Each run is timed as a whole process (the ping, the back office's connection
# and every load of "Enviar Tudo"). After each run the PDV is checked to hold
# the back office's rows.
#
#   bench/igual.sh [BUILD_DIR]          BASE=... the other version's build folder
#   ATRASO_US=2000 bench/igual.sh       the PDV behind a simulated LAN:
#                                       bench_atraso_lan on ${RELE_IP:-127.0.0.29}:3050,
#                                       that many us one way
set -euo pipefail
awk() { LC_ALL=C command awk "$@"; }
sort() { LC_ALL=C command sort "$@"; }
printf() { LC_ALL=C command printf "$@"; }

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${BUILD:-$SRC/build}}
BASE=${BASE:-}
N_CLI=${N_CLI:-100000}
N_PRO=${N_PRO:-50000}
REPS=${REPS:-3}
ZERAR=${ZERAR:-sim}
PW=${ISC_PASSWORD:-qlwtrbzno}
cmake -S "$SRC" -B "$BUILD" -DSINC_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target sincronizador bench_atraso_lan >/dev/null
PROGS=("$BUILD/sincronizador")
NOMES=(este)
if [ -n "$BASE" ]; then
    [ -x "$BASE/sincronizador" ] || { echo "not built: $BASE/sincronizador" >&2; exit 2; }
    PROGS+=("$BASE/sincronizador")
    NOMES+=(base)
fi
ATRASO_US=${ATRASO_US:-}
RELE_IP=${RELE_IP:-127.0.0.29}
PDV_IP=127.0.0.1
RELE_PID=

WORK=$(mktemp -d /tmp/sinc-bench-igual.XXXXXX)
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
loop() {   # count table columns values
    printf "SET TERM ^;\nEXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN\n WHILE (I <= %s) DO BEGIN\n  INSERT INTO %s (%s)\n  VALUES (%s);\n  I = I + 1;\n END\nEND^\nSET TERM ;^\nCOMMIT;\n" \
        "$1" "$2" "$3" "$4"
}

# The rows of bench/run.sh.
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
PRO_VALS=":I, 1, 7890000000000 + :I, '789' || :I, 'PRODUTO DE MEDIÇÃO ' || :I, 'PROD ' || :I,
 'DESCRIÇÃO 2 ' || :I, NULL, 'T18', 'UN', 'CX', NULL, MOD(:I, 50), MOD(:I, 20), '0100100', '0', '0',
 MOD(:I, 1000) / 10.0 + 0.1234, MOD(:I, 1000) / 10.0 + 0.5, MOD(:I, 1000) / 5.0 + 1.99, 0, MOD(:I, 300) + 0.5,
 1, 12, 0, 0, 0, 0, '060', '500', '01', '01', '50', 18, 0, 1.65, 7.6, 0, 0, 0, 0,
 '1102', '2102', '5102', '6102', 0, '09012100', 'N'"

echo "== preparing: $N_CLI customers, $N_PRO products with stock, in $WORK"
criabanco "$WORK/ret.fdb" UTF8 retaguarda
loop "$N_CLI" CAD_CLIENTES "$CLI_COLS" "$CLI_VALS" > "$WORK/g1.sql"
loop "$N_PRO" CAD_PRODUTOS "$PRO_COLS" "$PRO_VALS" > "$WORK/g2.sql"
loop "$N_PRO" CAD_PRODUTOS_ESTOQUE "EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD, QTDX" \
    "1, 1, 7890000000000 + :I, MOD(:I, 77) + 0.25, 0" > "$WORK/g3.sql"
for g in g1 g2 g3; do isql "127.0.0.1:$WORK/ret.fdb" -i "$WORK/$g.sql"; done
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

# 1 % of the PDV's rows changed there.
cat > "$WORK/muda.sql" <<'EOF'
UPDATE CAD_CLIENTES SET NOME = 'MUDOU ' || CODIGO WHERE MOD(CODIGO, 100) = 7;
UPDATE CAD_PRODUTOS SET VALOR1 = VALOR1 + 1 WHERE MOD(COD_BARRAS, 100) = 7;
UPDATE CAD_PRODUTOS_ESTOQUE SET QTD = QTD + 1 WHERE MOD(COD_BARRAS, 100) = 7;
COMMIT;
EOF
conta() {   # table
    echo "SELECT COUNT(*) FROM $1;" | isql "127.0.0.1:$WORK/pdv.fdb" | tr -dc 0-9
}
# The PDV equal to the back office: every row of the three tables.
confere() {
    [ "$(conta CAD_CLIENTES)" = "$N_CLI" ] && [ "$(conta CAD_PRODUTOS)" = "$N_PRO" ] \
        && [ "$(conta CAD_PRODUTOS_ESTOQUE)" = "$N_PRO" ] \
        && [ "$(echo "SELECT COUNT(*) FROM CAD_CLIENTES WHERE NOME STARTING 'MUDOU';" | isql "127.0.0.1:$WORK/pdv.fdb" | tr -dc 0-9)" = 0 ] \
        || { echo "the PDV does not hold the back office's rows after $1" >&2; exit 1; }
}
sossega() { sync; sleep 1; }
roda() {   # version-index case
    local prog=${PROGS[$1]} t0 t1
    sossega
    t0=$(now)
    TORVESAVAREJO_DIR="$WORK/raiz/" ISC_PASSWORD="$PW" "$prog" carga tudo --pdv 1 --zerar-produtos "$ZERAR" \
        > "$WORK/out.txt" 2> "$WORK/err.txt" || { echo "${NOMES[$1]} ($2) failed:" >&2; tail -5 "$WORK/err.txt" >&2; exit 1; }
    t1=$(now)
    grep -q "SINCRONISMO EFETUADO COM SUCESSO" "$WORK/out.txt" || { echo "${NOMES[$1]} ($2): no success line" >&2; exit 1; }
    confere "${NOMES[$1]} ($2)"
    echo "$t1 - $t0" | bc -l >> "$WORK/t-${NOMES[$1]}-$2"
}

echo "== carga tudo --zerar-produtos $ZERAR (PDV at $PDV_IP${ATRASO_US:+, ${ATRASO_US} us one way}), $REPS runs each"
for rep in $(seq 1 "$REPS"); do
    for v in "${!PROGS[@]}"; do
        rm -f "$WORK/pdv.fdb"; criabanco "$WORK/pdv.fdb" WIN1252 pdv
        roda "$v" a
        roda "$v" b
        isql "127.0.0.1:$WORK/pdv.fdb" -i "$WORK/muda.sql"
        roda "$v" c
        echo "   run $rep ${NOMES[$v]}: a $(tail -1 "$WORK/t-${NOMES[$v]}-a") s, b $(tail -1 "$WORK/t-${NOMES[$v]}-b") s, c $(tail -1 "$WORK/t-${NOMES[$v]}-c") s"
    done
done
mediana() { sort -g "$1" | awk '{ l[NR] = $1 } END { print l[int((NR + 1) / 2)] }'; }
for c in a b c; do
    case $c in a) o="empty PDV";; b) o="PDV already equal";; c) o="1 % of the rows changed";; esac
    linha=$(printf "(%s) %-24s" "$c" "$o")
    for v in "${NOMES[@]}"; do linha+=$(printf " | %s %7.2f s" "$v" "$(mediana "$WORK/t-$v-$c")"); done
    if [ -n "$BASE" ]; then
        linha+=$(awk -v a="$(mediana "$WORK/t-este-$c")" -v b="$(mediana "$WORK/t-base-$c")" 'BEGIN { printf " | este / base %4.2f", a / b }')
    fi
    echo "$linha"
done
[ -z "$RELE_PID" ] || { kill -TERM "$RELE_PID"; wait "$RELE_PID" 2>/dev/null || true; RELE_PID=; tail -1 "$WORK/rele.log"; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "targets: (a) este / base <= 1.10; (b) and (c) este / base <= 0.5 at 2 ms one way"

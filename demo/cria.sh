#!/usr/bin/env bash
# Builds the demo store below a root folder that has no 01.INI yet: a back
# office with sample data (demo/retaguarda.sql, Windows-1252) and two empty PDV
# databases, all on the local Firebird server (127.0.0.1:3050), the PDVs
# registered as 1 "CAIXA 01" and 2 "CAIXA 02" at 127.0.0.1, and the root's
# 01.INI pointing at the back office. The tables are those of tests/schema.
#
#   demo/cria.sh ROOT       prints one line saying what it made
#
# The database files go to ROOT/DADOS when the server's user (firebird) can
# write there; otherwise (a root folder in root's home, say) to a folder of
# their own below /var/lib/firebird/3.0/data. A root folder that has an
# 01.INI is never touched.
set -euo pipefail

aqui="$(cd "$(dirname "$0")" && pwd)"
fontes="$(dirname "$aqui")"
PW="${ISC_PASSWORD:-qlwtrbzno}"

[ $# -eq 1 ] || { echo "usage: demo/cria.sh ROOT" >&2; exit 2; }
raiz="${1%/}"
[ -n "$raiz" ] || raiz=/
if [ -e "$raiz/01.INI" ]; then
  echo "demo: $raiz/01.INI exists; the demo store is only made in a root folder without one" >&2
  exit 1
fi

mkdir -p "$raiz/DADOS"
raiz="$(cd "$raiz" && pwd)"

# A folder where the server's user can create the database files.
dados="$raiz/DADOS"
if [ "$(id -u)" = 0 ]; then
  chown firebird:firebird "$dados"
  if ! runuser -u firebird -- test -w "$dados" -a -x "$dados"; then
    dados="/var/lib/firebird/3.0/data/demo-$(printf '%s' "$raiz" | md5sum | cut -c1-8)"
    mkdir -p "$dados"
    chown firebird:firebird "$dados"
    chmod 0770 "$dados"
  fi
else
  # Not root: the server can use the folder only if it can reach it.
  chmod 0777 "$dados"
fi

bases=(RETAGUARDA.FDB PDV01.FDB PDV02.FDB)
marca="$dados/.demo-incompleta"
# Files left by an interrupted build of the demo are replaced; any other
# database file of the same name is somebody's data.
for b in "${bases[@]}"; do
  if [ -e "$dados/$b" ] && [ ! -e "$marca" ]; then
    echo "demo: $dados/$b exists and is not a demo store's; remove it or choose another TORVESAVAREJO_DIR" >&2
    exit 1
  fi
done
touch "$marca"
for b in "${bases[@]}"; do rm -f "$dados/$b"; done

sql() { printf '%s' "${1//\'/\'\'}"; }   # a value inside an SQL string literal

# Creates a WIN1252 database with the tables of one schema, then runs the
# extra script text given on standard input. isql reads the script from a file:
# what it reads from standard input goes through the terminal's character
# set, which would drop the Windows-1252 accents.
script="$(mktemp)"
trap 'rm -f "$script"' EXIT
cria_base() {
  local arquivo="$1" esquema="$2"
  local saida
  { printf "SET NAMES WIN1252;\nSET BAIL ON;\n"
    printf "CREATE DATABASE '127.0.0.1:%s' USER 'SYSDBA' PASSWORD '%s' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;\n" \
      "$(sql "$arquivo")" "$(sql "$PW")"
    cat "$fontes/tests/schema/$esquema.sql"
    printf "\nCOMMIT;\n"
    cat
    printf "\nCOMMIT;\n"
  } > "$script"
  if ! saida=$(isql-fb -q -b -i "$script" 2>&1); then
    echo "demo: could not create $arquivo:" >&2
    echo "$saida" >&2
    if [ "$(id -u)" != 0 ]; then
      echo "demo: the Firebird server (user firebird) must be able to write $dados; run as root or choose a TORVESAVAREJO_DIR it can reach" >&2
    fi
    exit 1
  fi
}

{ cat "$aqui/retaguarda.sql"
  printf "INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE) VALUES (1, 'CAIXA 01', '127.0.0.1', '%s');\n" "$(sql "$dados/PDV01.FDB")"
  printf "INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE) VALUES (2, 'CAIXA 02', '127.0.0.1', '%s');\n" "$(sql "$dados/PDV02.FDB")"
} | cria_base "$dados/RETAGUARDA.FDB" retaguarda
cria_base "$dados/PDV01.FDB" pdv </dev/null
cria_base "$dados/PDV02.FDB" pdv </dev/null

printf '; demo store (demo/cria.sh): back office and PDVs on this machine\r\n[GENERAL]\r\nDATABASE=127.0.0.1:%s\r\n' \
  "$dados/RETAGUARDA.FDB" > "$raiz/01.INI"
rm -f "$marca"
echo "demo: $raiz had no 01.INI: made a demo store there (back office with sample data, PDVs 1 and 2 at 127.0.0.1; databases in $dados)"

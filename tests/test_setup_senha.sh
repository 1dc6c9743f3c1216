#!/usr/bin/env bash
# scripts/setup.sh writes SYSDBA's password into a copy of Debian's
# SYSDBA.password: characters that mean something to sed come through as they
# are, the other lines stay, and the password reads back the same.
set -euo pipefail
. "$(dirname "$0")/../scripts/setup.sh"

dir=$(mktemp -d /tmp/sinc-teste-senha.XXXXXX)
trap 'rm -rf "$dir"' EXIT
arq=$dir/SYSDBA.password
falhas=0
senhas=('a/b&c\d' '\1&\0' '//&&\\' 'p@ss w.rd*^$[x]|{y}' "a'b" '~!#%()+=,;:?<>`-')
for senha in "${senhas[@]}"; do
  printf '# comment\nISC_USER=sysdba\nISC_PASSWORD="old/&pw"\n# ISC_PASSWORD= in a comment\n' > "$arq"
  grava_senha "$arq" "$senha"
  lida=$(senha_do_arquivo "$arq")
  outras=$(grep -v '^ISC_PASSWORD=' "$arq")
  esperadas=$(printf '# comment\nISC_USER=sysdba\n# ISC_PASSWORD= in a comment')
  if [ "$lida" != "$senha" ] || [ "$outras" != "$esperadas" ] \
     || [ "$(grep -c '^ISC_PASSWORD=' "$arq")" != 1 ]; then
    echo "FAIL: password [$senha] written as:" >&2
    cat "$arq" >&2
    falhas=1
  fi
done
[ "$falhas" = 0 ] && echo "PASS: ${#senhas[@]} passwords written and read back"
exit "$falhas"

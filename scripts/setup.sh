#!/usr/bin/env bash
# Prepares a Debian 12 machine (as root) to build and test the program:
# packages, the regional settings the tests run under (pt_BR.UTF-8 and
# en_US.UTF-8), a local Firebird 3 server on 127.0.0.1:3050, and SYSDBA's
# password set to the program's default (or $ISC_PASSWORD when given).
set -euo pipefail

# The password in Debian's SYSDBA.password (ISC_PASSWORD="..."): read it, and
# write it in place of the one there. Any character but a newline and '"' is
# taken as it is ('/', '&' and '\' are escaped for sed's replacement).
senha_do_arquivo() {   # FILE
  sed -n 's/^ISC_PASSWORD="\?\([^"]*\)"\?$/\1/p' "$1"
}
grava_senha() {   # FILE PASSWORD
  local sub
  sub=$(printf '%s' "$2" | sed 's/[\/&]/\\&/g')
  sed -i "s/^ISC_PASSWORD=.*/ISC_PASSWORD=\"$sub\"/" "$1"
}
# Sourced (by the test of the functions above): nothing else runs.
if [ "${BASH_SOURCE[0]}" != "$0" ]; then return 0; fi

PW="${ISC_PASSWORD:-qlwtrbzno}"
PKGS=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
      firebird3.0-server firebird3.0-utils firebird-dev libfbclient2
      iproute2 iputils-ping fonts-dejavu-core locales qt6-translations-l10n)

PKGS+=(systemd)   # systemd-analyze: the test of the service's sandbox
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "setup: missing packages (${missing[*]}) and not root" >&2; exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi

# Regional settings: generated from /etc/locale.gen when missing.
LOCALES=(pt_BR.UTF-8 en_US.UTF-8)
instalado() {   # "pt_BR.UTF-8" is listed by locale -a as "pt_BR.utf8"
  local nome="${1%%.*}.$(printf '%s' "${1#*.}" | tr -d '-' | tr '[:upper:]' '[:lower:]')"
  locale -a 2>/dev/null | grep -qxF "$nome"
}
faltam=()
for l in "${LOCALES[@]}"; do instalado "$l" || faltam+=("$l"); done
if [ ${#faltam[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "setup: locales ${faltam[*]} are not installed and not root to generate them" >&2; exit 1
  fi
  for l in "${faltam[@]}"; do
    if grep -q "^# *$l UTF-8" /etc/locale.gen; then
      texto="$(sed "s/^# *$l UTF-8/$l UTF-8/" /etc/locale.gen)"
      printf '%s\n' "$texto" > /etc/locale.gen
    elif ! grep -q "^$l UTF-8" /etc/locale.gen; then
      echo "$l UTF-8" >> /etc/locale.gen
    fi
  done
  locale-gen >/dev/null
  for l in "${faltam[@]}"; do
    instalado "$l" || { echo "setup: locale-gen did not make $l" >&2; exit 1; }
  done
fi

listening() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }

if ! listening; then
  if [ "$(id -u)" != 0 ]; then
    echo "setup: no Firebird server on 127.0.0.1:3050 and not root to start one" >&2; exit 1
  fi
  mkdir -p /run/firebird3.0 && chown firebird:firebird /run/firebird3.0
  su -s /bin/sh firebird -c "/usr/sbin/fbguard -daemon -forever"
  for _ in $(seq 1 50); do listening && break; sleep 0.2; done
  listening || { echo "setup: Firebird did not start" >&2; exit 1; }
fi

# Give SYSDBA the program's password when it still has another one.
if ! gsec -user SYSDBA -password "$PW" -display SYSDBA >/dev/null 2>&1; then
  case "$PW" in
    *'"'*|*$'\n'*) echo "setup: a SYSDBA password with '\"' or a line break cannot be kept in SYSDBA.password" >&2; exit 1 ;;
  esac
  old=""
  if [ -r /etc/firebird/3.0/SYSDBA.password ]; then
    old=$(senha_do_arquivo /etc/firebird/3.0/SYSDBA.password)
  fi
  if [ -n "$old" ] && gsec -user SYSDBA -password "$old" -modify SYSDBA -pw "$PW" >/dev/null 2>&1; then
    grava_senha /etc/firebird/3.0/SYSDBA.password "$PW"
  else
    echo "setup: cannot set the SYSDBA password (unknown current password)" >&2; exit 1
  fi
fi
echo "setup: Firebird ready on 127.0.0.1:3050"

#!/usr/bin/env bash
# Builds the program and runs the whole test suite against a local Firebird 3
# server (started here when none is listening), under Brazilian and US
# regional settings. Extra arguments go to ctest (e.g. -R test_config).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

# A locale that is not installed would leave the pass under C without a word.
LOCALES=(pt_BR.UTF-8 en_US.UTF-8)
for loc in "${LOCALES[@]}"; do
  nome="${loc%%.*}.$(printf '%s' "${loc#*.}" | tr -d '-' | tr '[:upper:]' '[:lower:]')"
  if ! locale -a 2>/dev/null | grep -qxF "$nome"; then
    echo "test.sh: the locale $loc is not installed, so the tests cannot run under it; ./scripts/setup.sh generates it (as root), or add \"$loc UTF-8\" to /etc/locale.gen and run locale-gen" >&2
    exit 1
  fi
done

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
cd build
status=0
for loc in "${LOCALES[@]}"; do
  echo "== tests under $loc"
  LC_ALL=$loc LANG=$loc ctest --output-on-failure --no-tests=error -j1 "$@" || status=1
done
exit $status

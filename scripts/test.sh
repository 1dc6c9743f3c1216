#!/usr/bin/env bash
# Builds the program and runs the whole test suite against a local Firebird 3
# server (started here when none is listening), under Brazilian and US
# regional settings. Extra arguments go to ctest (e.g. -R test_config).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
cd build
status=0
for loc in pt_BR.UTF-8 en_US.UTF-8; do
  echo "== tests under $loc"
  LC_ALL=$loc LANG=$loc ctest --output-on-failure --no-tests=error -j1 "$@" || status=1
done
exit $status

#!/usr/bin/env bash
# Builds the program and runs the whole test suite against a local Firebird 3
# server (started here when none is listening) under Brazilian regional
# settings, then the tests that depend on the regional settings (ctest label
# `locale`) again under US ones. Tests run in parallel (TEST_JOBS, default
# twice the number of processors: most of their time is spent waiting on the
# server, on timers and on pings). Extra arguments go to ctest (e.g.
# -R test_config). SINC_WERROR=ON builds with warnings as errors (CI).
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

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSINC_WERROR="${SINC_WERROR:-OFF}" >/dev/null
cmake --build build -j"$(nproc)"
cd build
JOBS=${TEST_JOBS:-$(( $(nproc) * 3 ))}
status=0
# One pass: every test under the first locale; the tests labelled `locale`
# also run as their twins NAME.en_US under the second one (tests/CMakeLists.txt).
echo "== tests under ${LOCALES[0]}, and those that depend on the regional settings also under ${LOCALES[1]}"
LC_ALL=${LOCALES[0]} LANG=${LOCALES[0]} ctest --output-on-failure --no-tests=error -j"$JOBS" "$@" || status=1
exit $status

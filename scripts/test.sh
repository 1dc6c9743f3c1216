#!/usr/bin/env bash
# Builds the program and runs the whole test suite against a local Firebird 3
# server (started here when none is listening) under Brazilian regional
# settings, then the tests that depend on the regional settings (ctest label
# `locale`) again under US ones. Tests run in parallel (TEST_JOBS, default
# twice the number of processors: most of their time is spent waiting on the
# server, on timers and on pings). Extra arguments go to ctest (e.g.
# -R test_config). SINC_WERROR=ON builds with warnings as errors (CI).
# SINC_TSAN=ON builds everything with ThreadSanitizer into build-tsan/ and runs
# the same suite there: a data race, a lock-order inversion or a thread leak in
# any test or in a program a test starts fails the run (the reports are
# printed at the end; tests/tsan.supp holds the third-party frames ignored).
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

BUILD=build
if [ "${SINC_TSAN:-OFF}" = ON ]; then BUILD=build-tsan; fi
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSINC_WERROR="${SINC_WERROR:-OFF}" \
  -DSINC_TSAN="${SINC_TSAN:-OFF}" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
cd "$BUILD"
JOBS=${TEST_JOBS:-$(( $(nproc) * 3 ))}
status=0
if [ "${SINC_TSAN:-OFF}" = ON ]; then
  # Every process of the run (tests and the programs they start) writes its
  # reports to a file of its own here, so that a report of a child whose exit
  # status a test does not look at still fails the run; the first report
  # also ends the process that made it (a failed test).
  RELATOS=$PWD/tsan
  rm -rf "$RELATOS"; mkdir -p "$RELATOS"
  # die_after_fork=0: tests fork children of their threaded process that
  # start threads of their own (test_ping runs the ping in one).
  # ignore_noninstrumented_modules=1: the C library's calls that Qt's own
  # threads make from inside Qt (the pool that scales the window's pictures
  # moving its buffers, with no frame of ours to tell them by) are not
  # looked at; every access our code makes still is.
  export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 die_after_fork=0 ignore_noninstrumented_modules=1 log_path=$RELATOS/relato suppressions=$(cd .. && pwd)/tests/tsan.supp${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
  # A test function may take several times its normal time under the
  # sanitizer: QtTest's own limit of 5 minutes per function goes up to the
  # ctest time-out of the test.
  export QTEST_FUNCTION_TIMEOUT=${QTEST_FUNCTION_TIMEOUT:-900000}
fi
# One pass: every test under the first locale; the tests labelled `locale`
# also run as their twins NAME.en_US under the second one (tests/CMakeLists.txt).
echo "== tests under ${LOCALES[0]}, and those that depend on the regional settings also under ${LOCALES[1]}"
LC_ALL=${LOCALES[0]} LANG=${LOCALES[0]} ctest --output-on-failure --no-tests=error -j"$JOBS" "$@" || status=1
if [ -n "${RELATOS:-}" ] && [ -n "$(ls -A "$RELATOS")" ]; then
  echo "== ThreadSanitizer reports ($RELATOS)"
  for f in "$RELATOS"/*; do echo "-- $f"; cat "$f"; done
  status=1
fi
exit $status

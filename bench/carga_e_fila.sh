#!/usr/bin/env bash
# Runs bench_carga_e_fila REPS times (3 by default) in each of two phases of
# the send timer: the load clicked just after a cycle (the next tick comes
# after the change for PDV 2 is written), and the load clicked FASE_MS (9500)
# after a cycle began (the next tick comes half a second into the load,
# before the change is written). Prints each run's figures and the
# runs that missed the target.
#
#   bench/carga_e_fila.sh [BUILD_DIR]        REPS=... N=... FASE_MS=...
set -euo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${BUILD:-$SRC/build}}
REPS=${REPS:-3}
FASE=${FASE_MS:-9500}
cmake -S "$SRC" -B "$BUILD" -DSINC_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target bench_carga_e_fila >/dev/null

# The offscreen platform's and the runtime folder's notices are left out.
filtra() { grep -v -e '^preparing' -e propagateSizeHints -e XDG_RUNTIME_DIR; }
falhas=0
for fase in depois-do-ciclo "$FASE"; do
    for r in $(seq 1 "$REPS"); do
        echo "== phase: ${fase/#[0-9]*/click $fase ms after a cycle began}, run $r"
        if [ "$fase" = depois-do-ciclo ]; then
            env -u FASE_MS "$BUILD/bench_carga_e_fila" 2>&1 | filtra || falhas=$((falhas + 1))
        else
            FASE_MS=$fase "$BUILD/bench_carga_e_fila" 2>&1 | filtra || falhas=$((falhas + 1))
        fi
    done
done
echo "runs that missed the target (or could not run): $falhas of $((2 * REPS))"
[ "$falhas" -eq 0 ]

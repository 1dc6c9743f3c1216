#!/usr/bin/env bash
# Fault soak of automatic mode over a store (run by hand, as root; not part of
# the tests).
#
#   bench/soak/soak.sh [SECONDS] [BUILD_DIR]      default 1200 s, build/
#
# Makes a back office and 20 PDV databases on the local server (300 customers
# each), every PDV behind a host of its own (a network namespace relayed to
# the local server by build/soak_rele), runs `sincronizador automatico` for
# SECONDS while it keeps writing change files into the queues (about ten a
# second, CAD_CLIENTES keys written again and again, and a company load
# through `sincronizador carga empresa` every 15 to 30 s), and keeps 4 PDVs
# under a fault at any moment, one fault after another on PDVs picked at
# random, kind after kind:
#   attach   the program's attachments to the PDV killed every 3 to 8 s for 20 to 40 s
#   shut     the PDV database shut down with gfix for 15 to 45 s
#   link     the PDV host's link down for 20 to 60 s (a silent host)
#   badfile  a failing change file in its queue for 60 s
#   sale     a sale open for 20 to 90 s: a second attachment holds an
#            uncommitted UPDATE of a customer row for which a change is then
#            queued, and commits or rolls back
#   refuse   the host answers pings, nothing listens on its port 3050 (20 to 90 s)
#   drop     the host answers pings, packets to its port 3050 are dropped (20 to 90 s)
# and every two or three minutes a fault of the program itself: SIGTERM and a
# restart (term), or its back-office attachment killed (office).
# A PDV is troubled from its fault's start until a probe file written when the
# fault ends has been applied (the time to resume). Every 2 s a probe file goes
# to the next PDV not troubled, round-robin, and the time until it is applied
# is that of a healthy PDV's change; it is counted against every fault kind at
# work meanwhile. At the end it waits for the queues to drain and checks every
# change written: it landed once, with its last written value, in the PDV it
# was meant for; the company row is the last load's; no queue file is left; no
# run of the program crashed or ended by itself. It prints, per fault kind, the
# faults, the healthy probes, the worst time for a healthy PDV's change and the
# worst resume, and exits 0 only when nothing is wrong, every healthy PDV's
# change landed within 15 s (except while the program restarts) and every
# troubled PDV was served again within 45 s of its fault's end.
# The program runs with shortened settings (connect 5 s, stall 10 s, re-ping of
# offline PDVs 15 s, lock wait 2 s); each can be overridden from the
# environment (SINCRONIZADOR_...), as can the number of PDVs (SOAK_PDVS) and
# of faults at work at once (SOAK_FALHAS).
set -uo pipefail

SRC=$(cd "$(dirname "$0")/../.." && pwd)
DUR=${1:-1200}
BUILD=${2:-$SRC/build}
# The benchmark programs are built only on request.
cmake -S "$SRC" -B "$BUILD" -DSINC_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target sincronizador soak_rele >/dev/null
BUILD=$(cd "$BUILD" && pwd)
[ -x "$BUILD/sincronizador" ] && [ -x "$BUILD/soak_rele" ] || { echo "build first: cmake --build $BUILD --target sincronizador soak_rele" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "soak: needs root (network namespaces, gfix on the server's files)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "soak: python3 is needed" >&2; exit 2; }
ulimit -c unlimited
exec python3 "$SRC/bench/soak/soak.py" "$DUR" "$BUILD"

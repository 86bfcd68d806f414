#!/usr/bin/env bash
# Overhead of one control period of cartReach beyond its 50 ms sleep:
#   (wall time - 2000 ms pause - 50 ms x periods) / periods, median of RUNS runs,
# against the simulator with return delay 0, then with the wire emulated at
# 1,000,000 baud and the servos' default 500 us return delay.
# Usage: bench/cartreach_periods.sh [BUILD_DIR] [RUNS]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
RUNS="${2:-5}"
LINK="$BUILD/servosim-tty"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

run_case() {
  local label="$1"
  shift
  local results=()
  for _ in $(seq "$RUNS"); do
    "$BUILD/sim/servosim" --link "$LINK" --start-raw 613,512,306 "$@" >"$WORK/sim.log" 2>&1 &
    local sim=$!
    for _ in $(seq 100); do [ -L "$LINK" ] && break; sleep 0.05; done
    local t0 t1
    t0=$(date +%s%N)
    CARTREACH_DEVICE="$LINK" "$BUILD/app/cartReach" 10 5 8 6 >"$WORK/out.txt"
    t1=$(date +%s%N)
    kill -TERM "$sim"
    wait "$sim" || true
    local periods
    periods=$(grep -c '^====CARTREACH====$' "$WORK/out.txt")
    results+=("$(awk -v t0="$t0" -v t1="$t1" -v n="$periods" \
      'BEGIN { printf "%.3f %d", ((t1 - t0) / 1e6 - 2000 - 50 * n) / n, n }')")
  done
  printf '%s\n' "${results[@]}" | sort -n | awk -v label="$label" '
    { v[NR] = $1; n = $2 }
    END { m = v[int((NR + 1) / 2)]; printf "%s: median overhead %.3f ms per period (%d periods a run, %d runs)\n", label, m, n, NR }'
}

run_case "return delay 0" --return-delay 0
run_case "wire at 1 Mbps, return delay 500 us" --wire-baud --return-delay 250

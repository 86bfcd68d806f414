#!/usr/bin/env bash
# Soak: cartReach running PERIODS periods against the simulator; resident
# memory and open descriptors of the program are sampled near the start and at
# the end, then it is stopped from outside. Every target that is a number ends
# (an unreachable one is replaced by the nearest reachable point), so the soak
# gives a target that is not a number: the loop runs on, its sends refused.
# Usage: bench/cartreach_soak.sh [BUILD_DIR] [PERIODS]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
PERIODS="${2:-10000}"
LINK="$BUILD/servosim-tty"
WORK="$(mktemp -d)"

"$BUILD/sim/servosim" --link "$LINK" --start-raw 613,512,306 --return-delay 0 >"$WORK/sim.log" 2>&1 &
SIM=$!
for _ in $(seq 100); do [ -L "$LINK" ] && break; sleep 0.05; done

CARTREACH_DEVICE="$LINK" "$BUILD/app/cartReach" 10 5 nan 6 >"$WORK/out.txt" &
APP=$!
trap 'kill -TERM $APP $SIM 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$WORK"' EXIT

periods() { grep -c '^====CARTREACH====$' "$WORK/out.txt" || true; }
sample() {
  local rss fds
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$APP/status")
  fds=$(ls "/proc/$APP/fd" | wc -l)
  echo "$1: period $(periods), resident ${rss} kB, open descriptors ${fds}"
}

while [ "$(periods)" -lt 100 ]; do sleep 0.5; done
sample start
while [ "$(periods)" -lt "$PERIODS" ]; do sleep 2; done
sample end

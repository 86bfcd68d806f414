#!/usr/bin/env bash
# Soak: RUNS runs of cartReach back to back against one simulator, to and fro between two
# targets. Every run ends by itself (a target that is not a number is refused, a run without
# progress ends a second after its best distance), so the long-lived process is the simulator:
# its resident memory and open descriptors are sampled after the first run and at the end, and
# every run must end with status 0 on the target it was given.
# Usage: bench/cartreach_soak.sh [BUILD_DIR] [RUNS]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
RUNS="${2:-20}"
LINK="$BUILD/servosim-tty"
WORK="$(mktemp -d)"

"$BUILD/sim/servosim" --link "$LINK" --start-raw 613,512,306 --return-delay 0 >"$WORK/sim.log" 2>&1 &
SIM=$!
trap 'kill -TERM $SIM 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$WORK"' EXIT
for _ in $(seq 100); do [ -L "$LINK" ] && break; sleep 0.05; done

sample() {
  local rss fds
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$SIM/status")
  fds=$(ls "/proc/$SIM/fd" | wc -l)
  echo "$1: simulator resident ${rss} kB, open descriptors ${fds}"
}

periods=0
for run in $(seq "$RUNS"); do
  if [ $((run % 2)) -eq 1 ]; then target=(8 6); else target=(-4 9); fi
  status=0
  CARTREACH_DEVICE="$LINK" "$BUILD/app/cartReach" 10 5 "${target[@]}" >"$WORK/out.txt" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "run $run to (${target[*]}) ended with status $status" >&2
    exit 1
  fi
  periods=$((periods + $(grep -c '^====CARTREACH====$' "$WORK/out.txt")))
  [ "$run" -eq 1 ] && sample "after run 1"
done
sample "after run $RUNS ($periods periods)"

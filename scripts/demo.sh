#!/usr/bin/env bash
# Runs cartReach on the simulated arm: builds, starts the servo simulator from a
# bent pose, runs cartReach-sim (default arguments 10 5 8 6), stops the
# simulator and says where the picture of the arm's path is.
# Usage: scripts/demo.sh [L1 L2 x y]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
if [ $# -eq 0 ]; then set -- 10 5 8 6; fi

bash "$ROOT/scripts/setup.sh" "$BUILD" >"$BUILD.setup.log" 2>&1 || {
  cat "$BUILD.setup.log" >&2
  echo "demo: the build failed (log above)" >&2
  exit 1
}

LINK="$BUILD/servosim-tty"
PICTURE="$BUILD/cartReach-path.png"
SIMLOG="$BUILD/servosim.log"
SIM_ARGS=(--link "$LINK" --start-deg 30,-90,60)
rm -f "$PICTURE"
if [ $# -eq 4 ]; then SIM_ARGS+=(--links "$1" "$2" --target "$3" "$4" --picture "$PICTURE"); fi

"$BUILD/sim/servosim" "${SIM_ARGS[@]}" >"$SIMLOG" 2>&1 &
SIM_PID=$!
stop_sim() {
  if kill -0 "$SIM_PID" 2>/dev/null; then
    kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
}
trap stop_sim EXIT

for _ in $(seq 100); do
  [ -L "$LINK" ] && break
  if ! kill -0 "$SIM_PID" 2>/dev/null; then
    cat "$SIMLOG" >&2
    echo "demo: the simulator did not start (log above)" >&2
    exit 1
  fi
  sleep 0.1
done

"$BUILD/app/cartReach-sim" "$@"
stop_sim
trap - EXIT

if [ -f "$PICTURE" ]; then
  echo "demo: picture of the arm's path: $PICTURE"
fi

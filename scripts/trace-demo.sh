#!/usr/bin/env bash
# Traces the project's sample image (a ring and a rectangle) with the simulated
# arm and leaves the simulator's picture of the visited points.
# Usage: scripts/trace-demo.sh [IMAGE L1 L2 [traceImage options...]]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
if [ $# -eq 0 ]; then set -- "$BUILD/tools/sample.png" 5 5 --offset 30 -40; fi
if [ $# -lt 3 ]; then
  echo "usage: scripts/trace-demo.sh [IMAGE L1 L2 [traceImage options...]]" >&2
  exit 2
fi

bash "$ROOT/scripts/setup.sh" "$BUILD" >"$BUILD.setup.log" 2>&1 || {
  cat "$BUILD.setup.log" >&2
  echo "trace-demo: the build failed (log above)" >&2
  exit 1
}

LINK="$BUILD/servosim-tty"
PICTURE="$BUILD/traceImage-path.png"
SIMLOG="$BUILD/servosim.log"
rm -f "$PICTURE"
"$BUILD/sim/servosim" --link "$LINK" --links "$2" "$3" --picture "$PICTURE" >"$SIMLOG" 2>&1 &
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
    echo "trace-demo: the simulator did not start (log above)" >&2
    exit 1
  fi
  sleep 0.1
done

"$BUILD/tools/traceImage-sim" "$@"
stop_sim
trap - EXIT
[ -f "$PICTURE" ] && echo "trace-demo: picture of the visited points: $PICTURE"

#!/usr/bin/env bash
# Traces the project's sample image (a ring and a rectangle) with the simulated
# arm and leaves the simulator's picture of the visited points.
# Usage: scripts/trace-demo.sh [IMAGE L1 L2 [traceImage options...]]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
source "$ROOT/scripts/servosim-lib.sh"
if [ $# -eq 0 ]; then set -- "$BUILD/tools/sample.png" 5 5 --offset 30 -40; fi
if [ $# -lt 3 ]; then
  echo "usage: scripts/trace-demo.sh [IMAGE L1 L2 [traceImage options...]]" >&2
  exit 2
fi

build_tree trace-demo

PICTURE="$BUILD/traceImage-path.png"
rm -f "$PICTURE"
start_sim trace-demo --link "$BUILD/servosim-tty" --links "$2" "$3" --picture "$PICTURE"
status=0
CARTREACH_DEVICE="$BUILD/servosim-tty" "$BUILD/tools/traceImage" "$@" || status=$?
stop_sim

if [ -f "$PICTURE" ]; then
  echo "trace-demo: picture of the visited points: $PICTURE"
fi
exit $status

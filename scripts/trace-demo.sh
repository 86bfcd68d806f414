#!/usr/bin/env bash
# Traces the project's sample image (a ring and a rectangle) with the simulated
# arm, the plotter way, and leaves the plan's preview and the simulator's picture.
# Usage: scripts/trace-demo.sh [IMAGE L1 L2 [traceImage options...]]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
source "$ROOT/scripts/servosim-lib.sh"
if [ $# -eq 0 ]; then set -- "$BUILD/tools/sample.png" 5 5 --center 60 -10 --width 60; fi
if [ $# -lt 3 ]; then
  echo "usage: scripts/trace-demo.sh [IMAGE L1 L2 [traceImage options...]]" >&2
  exit 2
fi

build_tree trace-demo

PICTURE="$BUILD/traceImage-path.png"
PREVIEW="$BUILD/traceImage-plan.png"
rm -f "$PICTURE"
# The plan first, without the arm; --literal takes no preview.
case " $* " in
  *" --literal "*) ;;
  *) "$BUILD/tools/traceImage" "$@" --dry-run --preview "$PREVIEW" >/dev/null ;;
esac
start_sim trace-demo --link "$BUILD/servosim-tty" --links "$2" "$3" --picture "$PICTURE"
status=0
CARTREACH_DEVICE="$BUILD/servosim-tty" "$BUILD/tools/traceImage" "$@" || status=$?
stop_sim

if [ -f "$PREVIEW" ]; then
  echo "trace-demo: preview of the plan: $PREVIEW"
fi
if [ -f "$PICTURE" ]; then
  echo "trace-demo: the simulator's picture of the drawing: $PICTURE"
fi
exit $status

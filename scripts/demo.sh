#!/usr/bin/env bash
# Runs cartReach on the simulated arm: builds, starts the servo simulator from a
# bent pose, runs cartReach on its link (default arguments 10 5 8 6),
# stops the simulator and says where the picture of the arm's path is; exits
# with cartReach's status.
# Usage: scripts/demo.sh [L1 L2 x y]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
source "$ROOT/scripts/servosim-lib.sh"
if [ $# -eq 0 ]; then set -- 10 5 8 6; fi

build_tree demo

PICTURE="$BUILD/cartReach-path.png"
SIM_ARGS=(--link "$BUILD/servosim-tty" --start-deg 30,-90,60)
rm -f "$PICTURE"
if [ $# -eq 4 ]; then SIM_ARGS+=(--links "$1" "$2" --target "$3" "$4" --picture "$PICTURE"); fi

start_sim demo "${SIM_ARGS[@]}"
status=0
CARTREACH_DEVICE="$BUILD/servosim-tty" "$BUILD/app/cartReach" "$@" || status=$?
stop_sim

if [ -f "$PICTURE" ]; then
  echo "demo: picture of the arm's path: $PICTURE"
fi
exit $status

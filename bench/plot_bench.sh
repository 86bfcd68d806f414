#!/usr/bin/env bash
# The plotter against the literal tracing, on the simulator with the wire emulated at
# 1,000,000 baud and the default return delay: for the sample image and the line drawing,
# total time of each mode, pen-down accuracy of the plotted run (from the simulator's trace),
# pen-up travel against the image's order; then the bus time of one streamed step (one Sync
# Write) against three goal writes. The literal run of the drawing takes about ten minutes.
# Usage: bench/plot_bench.sh [BUILD_DIR]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
LINK="$BUILD/servosim-tty"
WORK="$(mktemp -d)"
export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="default.warning=false"
SIM_PID=
cleanup() {
  if [ -n "$SIM_PID" ]; then kill -TERM "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

start_sim() {
  "$BUILD/sim/servosim" --link "$LINK" --links 5 5 --wire-baud "$@" >"$WORK/sim.log" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 100); do
    grep -q '^servosim: serving IDs ' "$WORK/sim.log" && return 0
    sleep 0.1
  done
  cat "$WORK/sim.log" >&2
  exit 1
}
stop_sim() {
  kill -TERM "$SIM_PID"
  wait "$SIM_PID" || true
  SIM_PID=
}

# run IMAGE TRACE ARGS...: seconds of one traceImage run.
run() {
  local image="$1" trace="$2"
  shift 2
  start_sim --trace "$trace"
  local start end
  start=$(date +%s.%N)
  CARTREACH_DEVICE="$LINK" "$BUILD/tools/traceImage" "$image" 5 5 "$@" >"$WORK/out.txt" 2>"$WORK/err.txt" || {
    cat "$WORK/err.txt" >&2
    exit 1
  }
  end=$(date +%s.%N)
  stop_sim
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }'
}

for image in sample drawing; do
  file="$BUILD/tools/$image.png"
  # The plotter's page and the literal tracing's 80 x 50 mm on the same part of the reach.
  planned=$(run "$file" "$WORK/$image.csv" --center 60 -10 --width 60)
  literal=$(run "$file" "$WORK/$image-literal.csv" --literal --offset 30 -40)
  echo "$image: planned ${planned} s, literal ${literal} s," \
    "$(awk -v p="$planned" -v l="$literal" 'BEGIN { printf "%.1f", l / p }') times faster"
  "$BUILD/bench/plotFigures" accuracy "$file" 5 5 60 -10 60 0.2 "$WORK/$image.csv" 2>/dev/null |
    grep -E '^(pen_down|travel|image_order)' | sed "s/^/$image: /"
done

start_sim
"$BUILD/bench/plotFigures" bus "$LINK" 500 | sed 's/^/bus: /'
stop_sim

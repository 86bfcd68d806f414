#!/usr/bin/env bash
# The plotter on the simulator with the wire emulated at 1,000,000 baud and the default return
# delay, the servos traced at 1 kHz (--trace-rate 1000) so the path between goals is seen:
#   overhead    per-stroke overhead on 150 small shapes at 30 and 150 mm/s: the time beyond
#               the drawn length over the speed and the travel at the servos' speed, per stroke
#   drawing     the line drawing at 150 mm/s against its lower bound (drawn length over the
#               speed, travel and pen moves at the servos' speed)
#   accuracy    the pen-down error along the path (p95 and max, mm) on the sample image at 30
#               and 150 mm/s
#   planning    --dry-run on 10,000 separate shapes: wall time and peak memory
#   estimate    the estimate of the plan line against the servos' real moving time
#   bus         one streamed step (one Sync Write) against three goal writes
# Real time is the servos' moving time in the trace (first to last change of a present
# position); the tracer's wall time, which adds its start and the connection, is beside it.
# Usage: bench/plot_bench.sh [BUILD_DIR [TRACER_BUILD_DIR]]
#   TRACER_BUILD_DIR: the build whose traceImage is measured (another revision's, for a
#   before-and-after comparison); the simulator and plotFigures always come from BUILD_DIR.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
TRACER="${2:-$BUILD}/tools/traceImage"
FIGURES="$BUILD/bench/plotFigures"
LINK="$BUILD/servosim-tty"
WORK="$(mktemp -d)"
# Every drawing on the same page of the reach: centre (60, -10) mm, 60 mm wide.
PAGE="60 -10 60"
PLACE="--center 60 -10 --width 60"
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

# figure KEY FILE: the value of "KEY value" in FILE.
figure() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }

# draw NAME IMAGE SPEED: one drawing on the simulator, traced finely; leaves $WORK/NAME.csv
# (trace), NAME.out (the tracer's console), NAME.acc (accuracy figures) and NAME.plan (plan
# figures), and prints its wall time [s].
draw() {
  local name="$1" image="$2" speed="$3"
  start_sim --trace "$WORK/$name.csv" --trace-rate 1000
  local start end
  start=$(date +%s.%N)
  CARTREACH_DEVICE="$LINK" "$TRACER" "$image" 5 5 $PLACE --speed "$speed" \
    >"$WORK/$name.out" 2>"$WORK/$name.err" || {
    cat "$WORK/$name.err" >&2
    exit 1
  }
  end=$(date +%s.%N)
  stop_sim
  "$FIGURES" accuracy "$image" 5 5 $PAGE 0.2 "$WORK/$name.csv" >"$WORK/$name.acc"
  "$FIGURES" plan "$image" 5 5 $PAGE 0.2 "$speed" >"$WORK/$name.plan"
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }'
}

# The estimate the tracer printed in its plan line ("about N s", N maybe with decimals).
printed_estimate() { sed -n 's/.*plan: .*, about \([0-9.]*\) s$/\1/p' "$WORK/$1.out"; }

# report NAME WALL: real and estimated time of a drawing.
report() {
  local name="$1" wall="$2" real
  real=$(figure moving_s "$WORK/$name.acc")
  echo "$name: moving ${real} s (wall ${wall} s), estimate printed $(printed_estimate "$name") s" \
    "(this build's schedule $(figure estimate_s "$WORK/$name.plan") s)," \
    "$(awk -v r="$real" -v e="$(printed_estimate "$name")" 'BEGIN { printf "%+.0f%%", 100 * (e - r) / r }') printed against real"
}

"$FIGURES" shapes 150 "$WORK/shapes150.png"
"$FIGURES" shapes 10000 "$WORK/shapes10000.png"

for speed in 30 150; do
  name="shapes-$speed"
  wall=$(draw "$name" "$WORK/shapes150.png" "$speed")
  report "$name" "$wall"
  awk -v r="$(figure moving_s "$WORK/$name.acc")" -v d="$(figure drawing_s "$WORK/$name.plan")" \
    -v t="$(figure travel_s "$WORK/$name.plan")" -v n="$(figure strokes "$WORK/$name.plan")" \
    -v name="$name" 'BEGIN { printf "%s: %d strokes, overhead per stroke %.3f s (drawing %.1f s, travel %.1f s at the servos speed)\n", name, n, (r - d - t) / n, d, t }'
done

wall=$(draw drawing-150 "$BUILD/tools/drawing.png" 150)
report drawing-150 "$wall"
awk -v r="$(figure moving_s "$WORK/drawing-150.acc")" -v b="$(figure lower_bound_s "$WORK/drawing-150.plan")" \
  'BEGIN { printf "drawing-150: %.2f s against a lower bound of %.2f s: %.2f times\n", r, b, r / b }'

for speed in 30 150; do
  name="sample-$speed"
  wall=$(draw "$name" "$BUILD/tools/sample.png" "$speed")
  report "$name" "$wall"
  echo "$name: pen-down error along the path p95 $(figure pen_down_p95_mm "$WORK/$name.acc") mm," \
    "max $(figure pen_down_max_mm "$WORK/$name.acc") mm over $(figure pen_down_samples "$WORK/$name.acc") samples"
done

/usr/bin/time -f "%e %M" -o "$WORK/dry.time" "$TRACER" "$WORK/shapes10000.png" 5 5 $PLACE \
  --dry-run >"$WORK/dry.out" 2>/dev/null
echo "planning: 10,000 shapes --dry-run in $(cut -d' ' -f1 "$WORK/dry.time") s, peak memory" \
  "$(awk '{ printf "%.0f", $2 / 1024 }' "$WORK/dry.time") MB: $(sed -n 's/.*plan: //p' "$WORK/dry.out")"

start_sim
"$FIGURES" bus "$LINK" 500 | sed 's/^/bus: /'
stop_sim

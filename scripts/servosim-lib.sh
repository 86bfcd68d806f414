# Sourced by the demo scripts: builds the tree, and starts and stops the servo
# simulator around one run of a program. Expects ROOT and BUILD to be set.

# build_tree WHO: set-up and build, quiet unless it fails.
build_tree() {
  mkdir -p "$BUILD"
  bash "$ROOT/scripts/setup.sh" "$BUILD" >"$BUILD/setup.log" 2>&1 || {
    cat "$BUILD/setup.log" >&2
    echo "$1: the build failed (log above)" >&2
    exit 1
  }
}

# start_sim WHO ARGS...: starts build/sim/servosim ARGS in the background, its
# output in build/servosim.log, and waits until it serves its link. The
# simulator is stopped when the script exits.
start_sim() {
  local who="$1"
  shift
  SIMLOG="$BUILD/servosim.log"
  "$BUILD/sim/servosim" "$@" >"$SIMLOG" 2>&1 &
  SIM_PID=$!
  trap stop_sim EXIT
  # Its announcement, not the link, tells it is ready: a link left by a killed
  # run may still stand.
  for _ in $(seq 100); do
    grep -q '^servosim: serving IDs ' "$SIMLOG" && return 0
    if ! kill -0 "$SIM_PID" 2>/dev/null; then
      cat "$SIMLOG" >&2
      echo "$who: the simulator did not start (log above)" >&2
      exit 1
    fi
    sleep 0.1
  done
  cat "$SIMLOG" >&2
  echo "$who: the simulator did not get ready in 10 s (log above)" >&2
  exit 1
}

# stop_sim: SIGTERM, then waits; the simulator writes its picture as it stops.
stop_sim() {
  if [ -n "${SIM_PID:-}" ] && kill -0 "$SIM_PID" 2>/dev/null; then
    kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  SIM_PID=
}

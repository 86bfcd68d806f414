#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build, then an
# AddressSanitizer + UndefinedBehaviorSanitizer build (clang), which also runs
# the packet decoder fuzzer for a bounded time. Fails if anything fails.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc)"
FUZZ_SECONDS="${CARTREACH_FUZZ_SECONDS:-60}"
status=0

# ctest in build directory $1. A case that fails once gets one more try: the
# exchanges with the simulator wait a few ms for each reply, and a stalled host
# can exceed that. Cases that needed the second try are listed at the end of
# the run, so that flakiness stays visible; a case that fails twice fails it.
RETRIED=""
run_ctest() {
  local log="$1/ctest-run.log"
  (cd "$1" && ctest --output-on-failure -j"$JOBS" --repeat until-pass:2) 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local failed
  failed="$(grep -E '\*\*\*(Failed|Timeout|Exception)' "$log" | sed "s|^|  $(basename "$1"): |")"
  if [ -n "$failed" ]; then RETRIED+="$failed"$'\n'; fi
  return "$rc"
}

echo "=== normal build ==="
bash "$ROOT/scripts/setup.sh" "$ROOT/build" || exit 1
cmake --build "$ROOT/build" --target check-format || status=1
run_ctest "$ROOT/build" || status=1

echo "=== sanitizer build (ASan + UBSan) ==="
bash "$ROOT/scripts/setup.sh" "$ROOT/build-asan" -DCARTREACH_SANITIZE=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCARTREACH_BUILD_BENCH=OFF || exit 1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_ctest "$ROOT/build-asan" || status=1

FUZZER="$ROOT/build-asan/tests/dynamixel/fuzz_packet_decoder"
if [ -x "$FUZZER" ]; then
  echo "=== fuzzing the packet decoder for ${FUZZ_SECONDS} s ==="
  CORPUS="$(mktemp -d)"
  "$FUZZER" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 "$CORPUS" 2>&1 | tail -n 15 || status=1
  rm -rf "$CORPUS"
fi

if [ -n "$RETRIED" ]; then
  echo "test: these cases failed a first try:"
  printf '%s' "$RETRIED"
fi
if [ $status -ne 0 ]; then
  echo "test: FAILED"
else
  echo "test: all passed"
fi
exit $status

#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build, then an
# AddressSanitizer + UndefinedBehaviorSanitizer build (clang), which also runs
# the packet codec's fuzz targets for a bounded time (CARTREACH_FUZZ_SECONDS in
# all, default 60, 0 to skip). Fails if anything fails.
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
echo "=== clang-tidy ==="
if cmake --build "$ROOT/build" --target check-tidy >"$ROOT/build/check-tidy.log" 2>&1; then
  echo "tidy: no finding"
else
  cat "$ROOT/build/check-tidy.log"
  echo "tidy: FINDINGS (above)"
  status=1
fi
run_ctest "$ROOT/build" || status=1

# Every build type must be free of warnings: -O3 shows some that -O2 hides. Built only.
echo "=== release build, warnings as errors ==="
mkdir -p "$ROOT/build-release"
if bash "$ROOT/scripts/setup.sh" "$ROOT/build-release" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$ROOT/build-release/build.log" 2>&1; then
  echo "release: built without a warning"
else
  grep -E 'warning|error' "$ROOT/build-release/build.log" | head -n 40
  echo "release: FAILED (log in build-release/build.log)"
  status=1
fi

echo "=== sanitizer build (ASan + UBSan) ==="
bash "$ROOT/scripts/setup.sh" "$ROOT/build-asan" -DCARTREACH_SANITIZE=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCARTREACH_BUILD_BENCH=OFF || exit 1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_ctest "$ROOT/build-asan" || status=1

# Fuzzing: each codec target gets its share of CARTREACH_FUZZ_SECONDS, from a
# copy of its seeds (libFuzzer adds the inputs it finds to the corpus it runs
# on). Only each verdict is printed; libFuzzer's own output goes to a log that
# is printed on a finding, and the input that broke the target is kept.
FUZZ_TARGETS=(roundtrip split)
FUZZ_CORPUS="$ROOT/tests/dynamixel/fuzz-corpus"
FUZZ_EACH=$((FUZZ_SECONDS / ${#FUZZ_TARGETS[@]}))
if [ "$FUZZ_SECONDS" -gt 0 ] && [ "$FUZZ_EACH" -lt 1 ]; then FUZZ_EACH=1; fi
if [ "$FUZZ_SECONDS" -le 0 ]; then
  echo "fuzz: skipped (CARTREACH_FUZZ_SECONDS=$FUZZ_SECONDS)"
else
  echo "=== fuzzing the packet codec, ${FUZZ_EACH} s per target ==="
  for target in "${FUZZ_TARGETS[@]}"; do
    fuzzer="$ROOT/build-asan/tests/dynamixel/fuzz_packet_$target"
    if [ ! -x "$fuzzer" ]; then
      echo "fuzz: $target: target not built"
      status=1
      continue
    fi
    work="$(mktemp -d)"
    cp -r "$FUZZ_CORPUS/$target" "$work/corpus"
    log="$ROOT/build-asan/fuzz-$target.log"
    findings="$ROOT/build-asan/fuzz-findings/$target"
    mkdir -p "$findings"
    started=$SECONDS
    "$fuzzer" -max_total_time="$FUZZ_EACH" -print_final_stats=1 -dict="$FUZZ_CORPUS/packet.dict" \
      -artifact_prefix="$findings/" "$work/corpus" >"$log" 2>&1
    rc=$?
    elapsed=$((SECONDS - started))
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    if [ $rc -eq 0 ]; then
      echo "fuzz: $target: ${runs:-?} runs in $elapsed s, no finding"
    else
      cat "$log"
      echo "fuzz: $target: FINDING after $elapsed s (exit $rc); input kept in $findings, log $log"
      status=1
    fi
    rm -rf "$work"
  done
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

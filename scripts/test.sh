#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build, then an
# AddressSanitizer + UndefinedBehaviorSanitizer build (clang), which also runs
# the packet decoder fuzzer for a bounded time. Fails if anything fails.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc)"
FUZZ_SECONDS="${CARTREACH_FUZZ_SECONDS:-60}"
status=0

echo "=== normal build ==="
bash "$ROOT/scripts/setup.sh" "$ROOT/build" || exit 1
cmake --build "$ROOT/build" --target check-format || status=1
(cd "$ROOT/build" && ctest --output-on-failure -j"$JOBS") || status=1

echo "=== sanitizer build (ASan + UBSan) ==="
bash "$ROOT/scripts/setup.sh" "$ROOT/build-asan" -DCARTREACH_SANITIZE=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCARTREACH_BUILD_BENCH=OFF || exit 1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$ROOT/build-asan" && ctest --output-on-failure -j"$JOBS") || status=1

FUZZER="$ROOT/build-asan/tests/dynamixel/fuzz_packet_decoder"
if [ -x "$FUZZER" ]; then
  echo "=== fuzzing the packet decoder for ${FUZZ_SECONDS} s ==="
  CORPUS="$(mktemp -d)"
  "$FUZZER" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 "$CORPUS" 2>&1 | tail -n 15 || status=1
  rm -rf "$CORPUS"
fi

if [ $status -ne 0 ]; then
  echo "test: FAILED"
else
  echo "test: all passed"
fi
exit $status

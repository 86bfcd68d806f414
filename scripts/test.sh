#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build (with the Python module's
# tests, and a check of the install, a consumer of it and the Debian package; a release build
# and a build on the interface-only stand-in of the maker's SDK are only built), then an
# AddressSanitizer + UndefinedBehaviorSanitizer build (clang), which also runs
# the packet codec's fuzz targets for a bounded time (CARTREACH_FUZZ_SECONDS in
# all, default 60, 0 to skip). Fails if anything fails.
#
# The load check (CARTREACH_LOAD_CHECK=1; on by default when CI=true) runs the
# suites that talk to the simulator once more in the normal build with two busy
# loops per core beside them, for at most CARTREACH_LOAD_SECONDS (default 1200).
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc)"
FUZZ_SECONDS="${CARTREACH_FUZZ_SECONDS:-60}"
if [ "${CI:-}" = "true" ]; then LOAD_DEFAULT=1; else LOAD_DEFAULT=0; fi
LOAD_CHECK="${CARTREACH_LOAD_CHECK:-$LOAD_DEFAULT}"
LOAD_SECONDS="${CARTREACH_LOAD_SECONDS:-1200}"
status=0

# ctest in build directory $1, its log named $2, more ctest arguments after them; a command
# to run it under may come first in CTEST_WRAP (the load check's time bound). Every case runs
# once: a reply that arrived in time is never lost to a late wake-up (see the README). The
# cases that failed are listed again at the end of the run.
FAILED_CASES=""
run_ctest() {
  local dir="$1" name="$2"
  shift 2
  local log="$dir/$name.log"
  (cd "$dir" && ${CTEST_WRAP:-} ctest --output-on-failure -j"$JOBS" "$@") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local failed
  failed="$(grep -E '\*\*\*(Failed|Timeout|Exception)' "$log" | sed "s|^|  $(basename "$dir") $name: |")"
  if [ -n "$failed" ]; then FAILED_CASES+="$failed"$'\n'; fi
  if [ "$rc" -eq 124 ]; then FAILED_CASES+="  $(basename "$dir") $name: stopped at its time bound"$'\n'; fi
  return "$rc"
}

# The simulator's suites again, with two busy loops per core beside them. Each loop ends by
# itself after LOAD_SECONDS, and all are stopped by their process IDs when the suites end.
LOAD_PIDS=()
stop_load() {
  if [ ${#LOAD_PIDS[@]} -gt 0 ]; then
    kill "${LOAD_PIDS[@]}" 2>/dev/null
    wait "${LOAD_PIDS[@]}" 2>/dev/null
  fi
  LOAD_PIDS=()
}
trap stop_load EXIT
load_check() {
  local loops=$((2 * $(nproc)))
  echo "=== load check: the simulator's suites beside $loops busy loops (at most $LOAD_SECONDS s) ==="
  for _ in $(seq "$loops"); do
    timeout "$LOAD_SECONDS" bash -c 'while :; do :; done' &
    LOAD_PIDS+=($!)
  done
  local started=$SECONDS rc
  CTEST_WRAP="timeout $LOAD_SECONDS" run_ctest "$ROOT/build" ctest-load -L simulator
  rc=$?
  stop_load
  echo "load check: $([ $rc -eq 0 ] && echo passed || echo FAILED) in $((SECONDS - started)) s"
  return $rc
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
run_ctest "$ROOT/build" ctest-run || status=1
if [ "$LOAD_CHECK" = "1" ]; then
  load_check || status=1
else
  echo "load check: skipped (CARTREACH_LOAD_CHECK=1 runs it)"
fi

# What others build on: the install (its programs, libraries, headers, CMake package and
# pkg-config file, Python package), a program of their own built against it and run on the
# simulator, and the three Debian packages (cartreach, libcartreach-dev, python3-cartreach),
# each unpacked on its own and checked by lintian. The arm is judged by the simulator's final
# state.
check_package() {
  local work prefix version sim_pid ok=1
  work="$(mktemp -d)"
  prefix="$work/prefix"
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$ROOT/build/CMakeCache.txt")"
  if ! cmake --install "$ROOT/build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "package: the install FAILED"
    rm -rf "$work"
    return 1
  fi
  for f in bin/cartReach bin/traceImage bin/servosim bin/makeSampleImage bin/armctl \
    bin/cartreach-web share/cartreach/web/index.html share/cartreach/web/app.js \
    lib/libcartreach_kinematics.a lib/libcartreach_motorchain.a lib/libcartreach_dynamixel.a \
    lib/libcartreach_dynamixel_codec.a lib/libcartreach_vision.a lib/libcartreach_armfile.a \
    include/cartreach/Kinematics.h include/cartreach/MotorChain.h include/cartreach/ArmFile.h \
    include/cartreach/dynamixel_sdk.h include/cartreach/ImageProcessing.h \
    include/cartreach/CartReachVersion.h lib/cmake/cartReach/cartReachConfig.cmake \
    lib/cmake/cartReach/cartReachConfigVersion.cmake lib/pkgconfig/cartreach.pc; do
    if [ ! -f "$prefix/$f" ]; then echo "package: $f is not installed"; ok=0; fi
  done
  for program in traceImage servosim makeSampleImage cartreach-web; do
    if [ "$("$prefix/bin/$program" --version)" != "$program $version" ]; then
      echo "package: $program --version does not say $program $version"
      ok=0
    fi
  done

  # The consumer, through find_package, moves the arm to (8, 6) with links of 10 and 5 cm, on
  # horns mounted 7 and 5 degrees off that its arm file tells.
  printf 'zero_deg = [7.0, 0.0, 5.0]\n' >"$work/arm.toml"
  if cmake -S "$ROOT/examples/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$work/consumer.log" 2>&1 &&
    cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1; then
    "$ROOT/build/sim/servosim" --link "$work/tty" --start-deg 30,-90,60 \
      --horn-offset 1:7 --horn-offset 3:5 --state "$work/state.txt" >"$work/sim.log" 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do
      grep -q '^servosim: serving IDs ' "$work/sim.log" && break
      sleep 0.1
    done
    CARTREACH_ARM="$work/arm.toml" "$work/consumer/moveToPoint" "$work/tty" \
      >"$work/moveToPoint.log" 2>&1
    echo "package: moveToPoint exited with $?"
    kill -TERM "$sim_pid" 2>/dev/null
    wait "$sim_pid"
    # The tip from servos 1 and 3 (mirrored) as the simulator holds them at the end: the raw
    # values they read, less their horns' offsets.
    if ! awk -v x=8 -v y=6 '
      $1 == "servo" { present[$2] = $8 }
      END {
        if (!(1 in present) || !(3 in present)) exit 1
        k = 2 * 2.6179938 / 1023; d2r = 3.14159265 / 180
        q1 = k * present[1] - 2.6179938 - 7 * d2r; q2 = -(k * present[3] - 2.6179938 - 5 * d2r)
        tx = 10 * cos(q1) + 5 * cos(q1 + q2); ty = 10 * sin(q1) + 5 * sin(q1 + q2)
        d = sqrt((tx - x) ^ 2 + (ty - y) ^ 2)
        printf "package: the simulated tip stands at (%.3f, %.3f), %.3f cm from (8, 6)\n", tx, ty, d
        exit d <= 0.5 ? 0 : 1
      }' "$work/state.txt"; then
      cat "$work/moveToPoint.log" "$work/state.txt"
      echo "package: the consumer did not bring the arm to its target"
      ok=0
    fi
  else
    cat "$work/consumer.log"
    echo "package: the consumer did not build against the installed package"
    ok=0
  fi
  # The same program through pkg-config instead of CMake.
  if ! PKG_CONFIG_PATH="$prefix/lib/pkgconfig" c++ -std=c++17 -o "$work/moveToPoint-pc" \
    "$ROOT/examples/consumer/moveToPoint.cpp" $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" \
    pkg-config --cflags --libs cartreach) >"$work/pc.log" 2>&1; then
    cat "$work/pc.log"
    echo "package: the consumer did not build with cartreach.pc"
    ok=0
  fi
  # The installed Python package imports from where it was put, with only PYTHONPATH set.
  local packages
  packages="$(/usr/bin/python3 -c 'import sys; print("lib/python%d.%d/site-packages" % sys.version_info[:2])')"
  if [ -f "$ROOT/build/python/cartreach/__init__.py" ]; then
    if [ "$(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" PYTHONPATH="$prefix/$packages" \
      /usr/bin/python3 -c 'import cartreach; help(cartreach.Arm); print(cartreach.__version__)' |
      tail -n 1)" != "$version" ]; then
      echo "package: the installed Python package does not import from $packages"
      ok=0
    fi
  fi

  # The Debian packages: each one's list, control fields and files once unpacked into a root
  # of its own, and lintian's verdict.
  local deb name root
  rm -f "$ROOT"/build/*_"${version}"_amd64.deb
  if ! (cd "$ROOT/build" && cpack -G DEB) >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "package: cpack -G DEB FAILED"
    ok=0
  fi
  declare -A files=(
    [cartreach]="usr/bin/cartReach usr/bin/traceImage usr/bin/servosim usr/bin/makeSampleImage
      usr/bin/armctl usr/bin/cartreach-web usr/share/cartreach/web/index.html
      usr/share/doc/cartreach/copyright usr/share/doc/cartreach/changelog.gz
      usr/share/doc/cartreach/README.md usr/share/doc/cartreach/99-cartreach-ftdi-latency.rules"
    [libcartreach-dev]="usr/lib/libcartreach_kinematics.a usr/lib/libcartreach_motorchain.a
      usr/lib/libcartreach_dynamixel.a usr/lib/libcartreach_vision.a usr/lib/libcartreach_armfile.a
      usr/include/cartreach/MotorChain.h usr/include/cartreach/Kinematics.h
      usr/include/cartreach/ArmFile.h
      usr/lib/cmake/cartReach/cartReachConfig.cmake usr/lib/pkgconfig/cartreach.pc
      usr/share/doc/libcartreach-dev/copyright"
    [python3-cartreach]="usr/lib/python3/dist-packages/cartreach/__init__.py
      usr/lib/python3/dist-packages/cartreach/arm.py usr/lib/python3/dist-packages/cartreach/plot.py
      usr/share/doc/python3-cartreach/copyright")
  # What each depends on (a pattern of Depends that must match) and must not.
  declare -A needs=([cartreach]="libopencv-core" [libcartreach-dev]="libopencv-dev"
    [python3-cartreach]="python3-numpy")
  declare -A refuses=([cartreach]="-dev" [libcartreach-dev]="python3" [python3-cartreach]="-dev")
  for name in cartreach libcartreach-dev python3-cartreach; do
    deb="$ROOT/build/${name}_${version}_amd64.deb"
    if [ ! -f "$deb" ]; then
      echo "package: $name: no $(basename "$deb")"
      ok=0
      continue
    fi
    dpkg-deb -c "$deb" | awk '{print $6}' >"$work/$name.list"
    root="$work/root-$name"
    mkdir "$root"
    dpkg -x "$deb" "$root"
    for f in ${files[$name]}; do
      if ! grep -qx "\./$f" "$work/$name.list"; then echo "package: $name lists no $f"; ok=0; fi
      if [ ! -f "$root/$f" ]; then echo "package: $f is not in the unpacked $name"; ok=0; fi
    done
    local depends
    depends="$(dpkg-deb -f "$deb" Depends)"
    if ! grep -q -- "${needs[$name]}" <<<"$depends"; then
      echo "package: $name does not depend on ${needs[$name]}: $depends"
      ok=0
    fi
    if grep -q -- "${refuses[$name]}" <<<"$depends"; then
      echo "package: $name depends on a ${refuses[$name]} package: $depends"
      ok=0
    fi
    if ! dpkg-deb -f "$deb" Description | grep -q .; then
      echo "package: $name has no description"
      ok=0
    fi
    if command -v lintian >/dev/null; then
      lintian --tag-display-limit 0 "$deb" 2>/dev/null >"$work/$name.lintian"
      if grep -q '^E: ' "$work/$name.lintian"; then
        cat "$work/$name.lintian"
        echo "package: lintian finds errors in $name"
        ok=0
      fi
    else
      echo "package: lintian is not installed"
      ok=0
    fi
    echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes, $(wc -l <"$work/$name.list") entries," \
      "$(grep -c '^W: ' "$work/$name.lintian" 2>/dev/null) lintian warnings"
  done
  # The description names every program.
  for program in cartReach traceImage armctl servosim makeSampleImage; do
    if ! dpkg-deb -f "$ROOT/build/cartreach_${version}_amd64.deb" Description 2>/dev/null |
      grep -qw "$program"; then
      echo "package: the description of cartreach does not name $program"
      ok=0
    fi
  done
  # The unpacked programs run, and the unpacked module imports from its dist-packages.
  if [ "$("$work/root-cartreach/usr/bin/traceImage" --version 2>/dev/null)" != "traceImage $version" ]; then
    echo "package: the unpacked traceImage does not run"
    ok=0
  fi
  if [ -d "$work/root-python3-cartreach" ] && [ "$(cd "$work" && env -i PATH=/usr/bin:/bin \
    HOME="$work" PYTHONPATH="$work/root-python3-cartreach/usr/lib/python3/dist-packages" \
    /usr/bin/python3 -c 'import cartreach; print(cartreach.__version__)')" != "$version" ]; then
    echo "package: the unpacked python3-cartreach does not import"
    ok=0
  fi
  rm -rf "$work"
  [ $ok -eq 1 ] && echo "package: install, consumer and the three .deb packages as expected"
  [ $ok -eq 1 ]
}
echo "=== install, consumer and Debian package ==="
check_package || status=1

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

# The maker's SDK cannot be installed here, so the driver and every program that can use it are
# built on an interface-only stand-in (build/sdk-interface: headers that declare only what the
# SDK declares, and a stub library of a bus whose port never opens) through the option a user
# of the SDK sets. A call to anything that only the project's layer has fails this build. With
# no device, the programs must print the same console on it as on the project's layer.
echo "=== interface-only build of the maker's SDK ==="
SDK_BUILD="$ROOT/build-sdk-interface"
mkdir -p "$SDK_BUILD"
if bash "$ROOT/scripts/setup.sh" "$SDK_BUILD" -DCARTREACH_VENDOR_SDK_DIR="$ROOT/build/sdk-interface" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$SDK_BUILD/build.log" 2>&1; then
  echo "sdk: built on the interface-only headers"
  sdk_ok=1
  sdk_work="$(mktemp -d)"
  sdk_runs=(
    "app/cartReach 10 5 8 6"
    "tools/traceImage $ROOT/build/tools/sample.png 5 5 --center 60 -10 --width 60"
    "tools/traceImage $ROOT/build/tools/sample.png 5 5 --literal"
  )
  for run in "${sdk_runs[@]}"; do
    for tree in build build-sdk-interface; do
      # shellcheck disable=SC2086
      CARTREACH_DEVICE="$sdk_work/no-such-device" QT_QPA_PLATFORM=offscreen \
        "$ROOT/$tree/"$run >"$sdk_work/$tree.out" 2>/dev/null
      echo "exit $?" >>"$sdk_work/$tree.out"
    done
    if ! cmp -s "$sdk_work/build.out" "$sdk_work/build-sdk-interface.out"; then
      diff "$sdk_work/build.out" "$sdk_work/build-sdk-interface.out" | head -n 20
      echo "sdk: ${run%% *} prints another console on the SDK's interface"
      sdk_ok=0
    fi
  done
  rm -rf "$sdk_work"
  if [ $sdk_ok -eq 1 ]; then
    echo "sdk: the programs print the same console on both layers"
  else
    status=1
  fi
else
  grep -E 'warning|error|Error' "$SDK_BUILD/build.log" | head -n 40
  echo "sdk: FAILED (log in build-sdk-interface/build.log)"
  status=1
fi

echo "=== sanitizer build (ASan + UBSan) ==="
bash "$ROOT/scripts/setup.sh" "$ROOT/build-asan" -DCARTREACH_SANITIZE=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCARTREACH_BUILD_BENCH=OFF \
  -DCARTREACH_BUILD_PYTHON=OFF || exit 1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_ctest "$ROOT/build-asan" ctest-run || status=1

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

if [ -n "$FAILED_CASES" ]; then
  echo "test: these cases failed:"
  printf '%s' "$FAILED_CASES"
fi
if [ $status -ne 0 ]; then
  echo "test: FAILED"
else
  echo "test: all passed"
fi
exit $status

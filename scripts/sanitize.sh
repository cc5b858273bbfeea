#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer (build/asan) and runs the
# unit and window tests with two of the end-to-end tests, and with ThreadSanitizer (build/tsan) and
# runs the unit and window tests; a sanitizer's report fails its test.
#   scripts/sanitize.sh [asan|tsan]...        build and test the trees (both by default)
#   scripts/sanitize.sh build [asan|tsan]...  only build them
#   scripts/sanitize.sh test [asan|tsan]...   test them, building first whatever is not built
# A tree is built holding a lock (build/TREE.lock), so `test` waits for a build that another run of
# this script has under way: scripts/test.sh builds both trees at idle priority while its own tests
# run and tests each tree once it is ready.
# The hotkey and end-to-end tests need an X server in DISPLAY (scripts/test.sh starts one). Prints
# one line per tree built and one per tree tested.
#
# Left out of the sanitized runs:
# - the label "timing" (tests/test_sound_timing.cpp): its bounds (a stop heard within 50 ms,
#   speech without a gap while it arrives) are the program's at full speed, and a sanitizer's
#   slowdown of several times breaks them by its nature;
# - the end-to-end tests but two under AddressSanitizer: each starts the whole program beside a
#   sound server and an accessibility bus, and together they would take the run past CI's time.
#   The two kept run the program from its start to speech on both devices and to its end, and
#   through its clean-up on a signal: the paths where its threads meet. ThreadSanitizer runs the
#   window tests, where the same threads meet in one process.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

phases=(build test)
case "${1:-}" in
  build | test) phases=("$1"); shift ;;
esac
trees=("$@")
[ ${#trees[@]} -eq 0 ] && trees=(asan tsan)
for tree in "${trees[@]}"; do
  case "$tree" in
    asan | tsan) ;;
    *) echo "usage: $0 [build|test] [asan|tsan]..." >&2; exit 2 ;;
  esac
done
e2e_kept='^(ProgramTest\.TypedTextIsSpokenOnBothDevices|VirtualMicrophoneProgramTest\.GoneAfterTheWindowClosesAndAfterSigtermAndSigint)$'

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# Configures and builds one tree holding its lock; a tree already built takes seconds.
build_tree() {
  local tree=$1 option e2e lock start
  case "$tree" in
    tsan) option=-DVOXTELLE_TSAN=ON; e2e=0 ;;
    asan) option=-DVOXTELLE_SANITIZE=ON; e2e=1 ;;
  esac
  mkdir -p build
  exec {lock}>"build/$tree.lock"
  flock "$lock"
  start=$SECONDS
  local targets=() src name
  for src in tests/test_*.cpp; do
    name=$(basename "$src" .cpp)
    case "$name" in
      test_sound_timing) ;;
      test_e2e_*) [ "$e2e" = 1 ] && targets+=("$name") ;;
      *) targets+=("$name") ;;
    esac
  done
  # clang at -O0 with line tables: half the build time of -O1 (the Realtime client's Boost.Beast
  # file takes a minute instead of almost four; GCC took over ten with a sanitizer), while the
  # tests, which mostly wait on sound servers and timers, run about a quarter longer; stacks still
  # name each file and line. LLVM's linker links the instrumented tests several times faster than
  # the system's. Only what runs is built: the program and the tests but the timing tests.
  if ! { cmake -S . -B "build/$tree" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DVOXTELLE_WERROR=ON "$option" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g1 -DNDEBUG" \
          -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DVOXTELLE_BUILD_BENCHMARKS=OFF "${launcher[@]}" &&
        cmake --build "build/$tree" -j"$(nproc)" --target "${targets[@]}"; } >"build/$tree.build.log" 2>&1; then
    tail -30 "build/$tree.build.log" >&2
    echo "$tree: build FAILED, see $root/build/$tree.build.log" >&2
    exec {lock}>&-
    return 1
  fi
  exec {lock}>&-
  echo "$tree: built in $((SECONDS - start))s"
}

# A report ends the process with status 66, so ctest counts it as failed.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$root/tests/sanitizers/tsan.supp"
export ASAN_OPTIONS="halt_on_error=1 exitcode=66 detect_leaks=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
export JACK_NO_START_SERVER=1
# PortAudio's look through ALSA's devices loads plugins that bring in libpixman and fontconfig and
# unload them again: libpixman's one-time set-up would then be reported as a leak from a library
# no longer there to name, and ThreadSanitizer stops when a library its suppressions name goes.
# Loaded from the start, both stay.
preload="libpixman-1.so.0 libfontconfig.so.1"

test_tree() {
  local tree=$1 start=$SECONDS log="$root/build/$1.ctest.log" ok=0 ran failed
  : >"$log"
  (cd "build/$tree" && LD_PRELOAD=$preload ctest --output-on-failure --timeout 600 -j"$(nproc)" -L '^(unit|window)$') >>"$log" 2>&1 || ok=1
  if [ "$tree" = asan ]; then
    (cd "build/$tree" && LD_PRELOAD=$preload ctest --output-on-failure --timeout 600 -R "$e2e_kept") >>"$log" 2>&1 || ok=1
  fi
  ran=$(grep -o 'out of [0-9]*' "$log" | awk '{n += $3} END {print n + 0}')
  failed=$(grep -o '[0-9]* tests failed' "$log" | awk '{n += $1} END {print n + 0}')
  echo "$tree: $ran tests, $failed failed, in $((SECONDS - start))s"
  if [ "$ok" -ne 0 ]; then
    grep -E '\*\*\*|SUMMARY: .*Sanitizer|runtime error' "$log" | head -20 >&2 || true
    echo "$tree: FAILED, see $log" >&2
    return 1
  fi
}

status=0
for tree in "${trees[@]}"; do
  for phase in "${phases[@]}"; do
    if [ "$phase" = build ]; then
      build_tree "$tree" || { status=1; break; }
    else
      build_tree "$tree" >/dev/null || { status=1; break; }
      test_tree "$tree" || status=1
    fi
  done
done
exit $status

#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer (build/asan) and runs the
# unit and window tests with two of the end-to-end tests, and with ThreadSanitizer (build/tsan) and
# runs the unit and window tests; a sanitizer's report fails its test.
#   scripts/sanitize.sh            both trees, one after the other
#   scripts/sanitize.sh tsan|asan  one of them
# The hotkey and end-to-end tests need an X server in DISPLAY (scripts/test.sh starts one and
# runs this after its own tests). Prints one summary line per tree.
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

trees=("$@")
[ ${#trees[@]} -eq 0 ] && trees=(tsan asan)
e2e_kept='^(ProgramTest\.TypedTextIsSpokenOnBothDevices|VirtualMicrophoneProgramTest\.GoneAfterTheWindowClosesAndAfterSigtermAndSigint)$'

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# A report ends the process with status 66, so ctest counts it as failed.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$root/tests/sanitizers/tsan.supp"
export ASAN_OPTIONS="halt_on_error=1 exitcode=66 detect_leaks=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
export JACK_NO_START_SERVER=1

status=0
for tree in "${trees[@]}"; do
  case "$tree" in
    tsan) option=-DVOXTELLE_TSAN=ON; labels='^(unit|window)$'; e2e='' ;;
    asan) option=-DVOXTELLE_SANITIZE=ON; labels='^(unit|window)$'; e2e=$e2e_kept ;;
    *) echo "usage: $0 [tsan|asan]..." >&2; exit 2 ;;
  esac
  start=$SECONDS
  # clang, -O1 with line tables only: GCC took over ten minutes on the Realtime client's
  # Boost.Beast file alone with a sanitizer, and -O1 -g1 is about half the compile time of the
  # normal build's -O2 -g with stacks that still name each file and line; LLVM's linker, which
  # links the instrumented tests several times faster than the system's. Only what runs is built:
  # the program and the tests but the timing tests.
  cmake -S . -B "build/$tree" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVOXTELLE_WERROR=ON "$option" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DVOXTELLE_BUILD_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
  targets=()
  for src in tests/test_*.cpp; do
    name=$(basename "$src" .cpp)
    case "$name" in
      test_sound_timing) ;;
      test_e2e_*) [ -n "$e2e" ] && targets+=("$name") ;;
      *) targets+=("$name") ;;
    esac
  done
  cmake --build "build/$tree" -j"$(nproc)" --target "${targets[@]}" >"build/$tree.build.log" 2>&1 || {
    tail -30 "build/$tree.build.log" >&2; echo "$tree: build FAILED, see $root/build/$tree.build.log" >&2; exit 1; }
  built=$((SECONDS - start))
  # PortAudio's look through ALSA's devices loads plugins that bring in libpixman and fontconfig and
  # unload them again: libpixman's one-time set-up would then be reported as a leak from a library
  # no longer there to name, and ThreadSanitizer stops when a library its suppressions name goes.
  # Loaded from the start, both stay.
  preload="libpixman-1.so.0 libfontconfig.so.1"
  log="$root/build/$tree.ctest.log"
  : >"$log"
  ok=0
  (cd "build/$tree" && LD_PRELOAD=$preload ctest --output-on-failure --timeout 600 -j"$(nproc)" -L "$labels") >>"$log" 2>&1 || ok=1
  if [ -n "$e2e" ]; then
    (cd "build/$tree" && LD_PRELOAD=$preload ctest --output-on-failure --timeout 600 -R "$e2e") >>"$log" 2>&1 || ok=1
  fi
  ran=$(grep -o 'out of [0-9]*' "$log" | awk '{n += $3} END {print n + 0}')
  failed=$(grep -o '[0-9]* tests failed' "$log" | awk '{n += $1} END {print n + 0}')
  echo "$tree: $ran tests, $failed failed; built in ${built}s, tested in $((SECONDS - start - built))s"
  if [ "$ok" -ne 0 ]; then
    status=1
    grep -E '\*\*\*|SUMMARY: .*Sanitizer|runtime error' "$log" | head -20 >&2 || true
    echo "$tree: FAILED, see $log" >&2
  fi
done
exit $status

#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs
# every test, the fuzzer beside two minutes of live use, then the unit and window
# tests again under ThreadSanitizer and under AddressSanitizer with
# UndefinedBehaviorSanitizer (scripts/sanitize.sh; VOXTELLE_SANITIZERS=0 leaves
# them out). Starts a virtual X server when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
bash scripts/check-format.sh
bash scripts/check-layers.sh
# Line tables only: full debug information took a third of the compile time, and a stack still
# names each function, file and line.
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DVOXTELLE_WERROR=ON >/dev/null
cmake --build build/test -j"$(nproc)"

# Runs in the background (each in a process group of its own, ended with the script).
sanitizing=""
fuzzing=""
cleanup() {
  for group in $sanitizing $fuzzing; do kill -- -"$group" 2>/dev/null || true; done
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  for n in $(seq 90 130); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    # Ours, not another run's that took the same free display a moment before.
    xdpyinfo >/dev/null 2>&1 && kill -0 "$XVFB_PID" 2>/dev/null && break
    kill "$XVFB_PID" 2>/dev/null || true; XVFB_PID=""
  done
fi
export JACK_NO_START_SERVER=1
# The hotkey tests use the X server; a Wayland session would choose the portal.
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
# A process killed while PortAudio probed for a JACK server can leave JACK's
# shared database locked, which would hang every later start: with no JACK
# server running, it holds nothing worth keeping.
if ! pgrep -x jackd >/dev/null 2>&1; then rm -rf "/dev/shm/jack_db-$(id -u)" 2>/dev/null || true; fi
# The sanitized trees build at idle priority while the tests below run: these wait on sound
# servers and timers for most of their time and leave much of the processor unused, and a process
# of idle priority yields it to them at once.
if [ "${VOXTELLE_SANITIZERS:-1}" = 1 ]; then
  setsid chrt --idle 0 bash scripts/sanitize.sh build >build/sanitize-build.log 2>&1 &
  sanitizing=$!
fi
(cd build/test && ctest --output-on-failure --timeout 300 -j"$(nproc)" "$@")
# Every reader of outside input under the fuzzer for a short while (docs/benchmarks.md has the
# figures of long runs), beside the program in live use for two minutes (its hour's figures, taken
# with builds beside it, are there too).
setsid bash scripts/fuzz.sh "${VOXTELLE_FUZZ_SECONDS:-15}" >build/fuzz.log 2>&1 &
fuzzing=$!
bash scripts/soak.sh 120
fuzzed=0
wait "$fuzzing" || fuzzed=$?
fuzzing=""
cat build/fuzz.log
[ "$fuzzed" -eq 0 ]
if [ -n "$sanitizing" ]; then
  # Each tree is tested once its build is done; the other may go on building meanwhile.
  bash scripts/sanitize.sh test
  wait "$sanitizing" || true  # a failed build has failed the step above already
  sanitizing=""
  cat build/sanitize-build.log
fi

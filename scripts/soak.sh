#!/usr/bin/env bash
# The real program in live use for a long time (bench/soak_live.cpp): on a virtual
# X server and a PulseAudio server of its own, against the tests' stand-in for the
# OpenAI API, phrases are spoken, stopped mid-word, replayed and spoken again from
# the kept phrases, the hotkeys are pressed, a sink comes and goes every minute and
# the pass-through is switched. Prints the program's memory, threads, open files and
# the server's modules at the start and every five minutes (a twelfth of a shorter
# run, at least 20 s), and fails when a target is missed.
#   scripts/soak.sh [SECONDS]   (default 3600)
# BUILD_DIR (default build/test) is the build used; DISPLAYS (default 140-170) the
# range of display numbers to pick a free one from.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-3600}"
build="${BUILD_DIR:-build/test}"
displays="${DISPLAYS:-140-170}"
bash scripts/install-deps.sh --test
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target voxtelle soak_live -j"$(nproc)" >/dev/null

cleanup() { [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true; }
trap cleanup EXIT
source scripts/desktop.sh
start_xvfb "$displays"
export JACK_NO_START_SERVER=1
# The X server's hotkeys, not the desktop portal's.
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
# A JACK lock left by a killed PortAudio start would hang the program's start.
pgrep -x jackd >/dev/null 2>&1 || rm -rf "/dev/shm/jack_db-$(id -u)" 2>/dev/null || true
# The driver starts the sound server in a runtime directory of its own.
"$build/bench/soak_live" "$seconds"

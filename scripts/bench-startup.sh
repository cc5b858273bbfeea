#!/usr/bin/env bash
# The program's start-up against a bare Qt window with the same kinds of controls
# (bench/bare_window.cpp), run in turn under one virtual X server with the key in
# the environment and a few virtual audio devices: the time from the process's
# start to its finished main window (590x460 and mapped, as the X server reports
# it to bench/startup_watch.cpp), and the resident memory one second later.
#   scripts/bench-startup.sh [PAIRS [FIRST-LAST]]
# PAIRS defaults to 15; FIRST-LAST is the range of display numbers to pick a free
# one from (default 140-170). BUILD_DIR (default build/release) is the build used.
set -euo pipefail
cd "$(dirname "$0")/.."
pairs="${1:-15}"
displays="${2:-140-170}"
build="${BUILD_DIR:-build/release}"
bash scripts/install-deps.sh --test
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOXTELLE_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target voxtelle bare_window startup_watch >/dev/null
bin="$PWD/$build/voxtelle"
bare="$PWD/$build/bench/bare_window"
watch="$PWD/$build/bench/startup_watch"

work=$(mktemp -d)
cleanup() { [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
xvfb=
for n in $(seq "${displays%-*}" "${displays#*-}"); do
  [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
  export DISPLAY=":$n"; sleep 0.5
  xdpyinfo >/dev/null 2>&1 && break
  kill "$xvfb" 2>/dev/null || true; xvfb=
done
[ -n "$xvfb" ] || { echo "no free display in $displays" >&2; exit 1; }
for d in Cable Phones Spare; do
  echo "pcm.$d { type file; slave.pcm \"null\"; file \"/dev/null\"; format \"raw\" }" >> "$work/asoundrc"
done
echo "pcm.Mic { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"/dev/zero\"; format \"raw\" }" >> "$work/asoundrc"
export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$work/asoundrc" JACK_NO_START_SERVER=1
# The service's own https address, as users have it: nothing is asked of it at start.
export OPENAI_API_KEY=sk-benchmark QT_QPA_PLATFORM=xcb
unset OPENAI_BASE_URL
cd "$work"

# Prints "<ms> <kB>" for one start of the program given, or nothing when it failed.
one_start() {
  pgrep -x jackd >/dev/null 2>&1 || rm -rf "/dev/shm/jack_db-$(id -u)"
  "$watch" 590x460 20000 "$@" 2>/dev/null || true
}

prog_ms=(); prog_kb=(); bare_ms=(); bare_kb=(); pair_ratios=()
for i in $(seq "$pairs"); do
  read -r pms pkb < <(one_start "$bin") || { echo "pair $i: the program showed no finished window" >&2; continue; }
  read -r bms bkb < <(one_start "$bare") || { echo "pair $i: the bare window did not show" >&2; continue; }
  prog_ms+=("$pms"); prog_kb+=("$pkb"); bare_ms+=("$bms"); bare_kb+=("$bkb")
  pair_ratios+=("$(awk -v a="$pms" -v b="$bms" 'BEGIN {print a / b}')")
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
pm=$(median "${prog_ms[@]}"); bm=$(median "${bare_ms[@]}")
pk=$(median "${prog_kb[@]}"); bk=$(median "${bare_kb[@]}")
echo "program, start to finished window, ms: ${prog_ms[*]}"
echo "bare window, start to window shown, ms: ${bare_ms[*]}"
echo "median start-up: program ${pm} ms, bare window ${bm} ms, ratio $(ratio "$pm" "$bm")"
echo "median of the pairs' ratios (the machine's load changes less within a pair): $(ratio "$(median "${pair_ratios[@]}")" 1)"
echo "median resident memory 1 s later: program $(mb "$pk") MB, bare window $(mb "$bk") MB, ratio $(ratio "$pk" "$bk")"

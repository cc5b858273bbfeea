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
source scripts/desktop.sh
bench_desktop "$displays" voxtelle bare_window startup_watch
bin="$build/voxtelle"
bare="$build/bench/bare_window"
watch="$build/bench/startup_watch"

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

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
pm=$(median "${prog_ms[@]}"); bm=$(median "${bare_ms[@]}")
pk=$(median "${prog_kb[@]}"); bk=$(median "${bare_kb[@]}")
echo "program, start to finished window, ms: ${prog_ms[*]}"
echo "bare window, start to window shown, ms: ${bare_ms[*]}"
echo "median start-up: program ${pm} ms, bare window ${bm} ms, ratio $(ratio "$pm" "$bm")"
echo "median of the pairs' ratios (the machine's load changes less within a pair): $(ratio "$(median "${pair_ratios[@]}")" 1)"
echo "median resident memory 1 s later: program $(mb "$pk") MB, bare window $(mb "$bk") MB, ratio $(ratio "$pk" "$bk")"

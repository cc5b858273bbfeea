#!/usr/bin/env bash
# The quick entry's hotkey against a bare Qt line (bench/bare_quick_entry.cpp), run
# in turn under one virtual X server with the key in the environment and a few
# virtual audio devices: the time from the key press of ctrl+shift+5 to the line
# mapped with the keyboard focus, as the X server reports it to
# bench/quick_entry_watch.cpp, over PRESSES presses of each (the first builds the line).
#   scripts/bench-quick-entry.sh [PRESSES [FIRST-LAST]]
# PRESSES defaults to 30; FIRST-LAST is the range of display numbers to pick a free
# one from (default 140-170). BUILD_DIR (default build/release) is the build used.
set -euo pipefail
cd "$(dirname "$0")/.."
presses="${1:-30}"
displays="${2:-140-170}"
source scripts/desktop.sh
bench_desktop "$displays" voxtelle bare_quick_entry quick_entry_watch
bin="$build/voxtelle"
bare="$build/bench/bare_quick_entry"
watch="$build/bench/quick_entry_watch"

read -r -a prog_ms < <("$watch" "$presses" "$bin") || { echo "the program's quick entry did not open" >&2; exit 1; }
read -r -a bare_ms < <("$watch" "$presses" "$bare") || { echo "the bare line did not open" >&2; exit 1; }

p90() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {i = int(NR * 0.9); if (i < 1) i = 1; print a[i]}'; }
echo "program, ctrl+shift+5 to the focused line, ms: ${prog_ms[*]}"
echo "bare line, ctrl+shift+5 to the focused line, ms: ${bare_ms[*]}"
echo "first press (builds the line): program ${prog_ms[0]} ms, bare line ${bare_ms[0]} ms"
echo "later presses: median program $(median "${prog_ms[@]:1}") ms, bare line $(median "${bare_ms[@]:1}") ms;" \
     "90th percentile program $(p90 "${prog_ms[@]:1}") ms, bare line $(p90 "${bare_ms[@]:1}") ms"

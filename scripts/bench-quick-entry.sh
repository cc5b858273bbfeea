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
build="${BUILD_DIR:-build/release}"
bash scripts/install-deps.sh --test
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOXTELLE_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target voxtelle bare_quick_entry quick_entry_watch >/dev/null
bin="$PWD/$build/voxtelle"
bare="$PWD/$build/bench/bare_quick_entry"
watch="$PWD/$build/bench/quick_entry_watch"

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
export OPENAI_API_KEY=sk-benchmark QT_QPA_PLATFORM=xcb
unset OPENAI_BASE_URL
cd "$work"

read -r -a prog_ms < <("$watch" "$presses" "$bin") || { echo "the program's quick entry did not open" >&2; exit 1; }
read -r -a bare_ms < <("$watch" "$presses" "$bare") || { echo "the bare line did not open" >&2; exit 1; }

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
p90() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {i = int(NR * 0.9); if (i < 1) i = 1; print a[i]}'; }
echo "program, ctrl+shift+5 to the focused line, ms: ${prog_ms[*]}"
echo "bare line, ctrl+shift+5 to the focused line, ms: ${bare_ms[*]}"
echo "first press (builds the line): program ${prog_ms[0]} ms, bare line ${bare_ms[0]} ms"
echo "later presses: median program $(median "${prog_ms[@]:1}") ms, bare line $(median "${bare_ms[@]:1}") ms;" \
     "90th percentile program $(p90 "${prog_ms[@]:1}") ms, bare line $(p90 "${bare_ms[@]:1}") ms"

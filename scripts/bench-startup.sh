#!/usr/bin/env bash
# Time from the program's start to its main window shown complete, under a virtual X
# server with the key in the environment and a few virtual audio devices, and
# the program's resident memory once idle.
#   scripts/bench-startup.sh [RUNS]   (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-10}"
bash scripts/install-deps.sh --test
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVOXTELLE_BUILD_TESTS=OFF -DVOXTELLE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" >/dev/null
bin="$PWD/build/release/voxtelle"

work=$(mktemp -d)
cleanup() { [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
for n in $(seq 140 170); do
  [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
  export DISPLAY=":$n"; sleep 0.5; xdpyinfo >/dev/null 2>&1 && break
done
for d in Cable Phones Spare; do
  echo "pcm.$d { type file; slave.pcm \"null\"; file \"/dev/null\"; format \"raw\" }" >> "$work/asoundrc"
done
echo "pcm.Mic { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"/dev/zero\"; format \"raw\" }" >> "$work/asoundrc"
export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$work/asoundrc" JACK_NO_START_SERVER=1
export OPENAI_API_KEY=sk-benchmark OPENAI_BASE_URL=http://127.0.0.1:9/v1 QT_QPA_PLATFORM=xcb
cd "$work"

times=()
for i in $(seq "$runs"); do
  pgrep -x jackd >/dev/null 2>&1 || rm -rf "/dev/shm/jack_db-$(id -u)"
  start=$(date +%s%N)
  "$bin" >/dev/null 2>&1 & pid=$!
  # Complete once it has its final size, which it takes when the controls are built.
  deadline=$(( start + 20000000000 ))
  until xdotool search --onlyvisible --name '^Velloray Voxtelle$' getwindowgeometry 2>/dev/null | grep -q 'Geometry: 590x460'; do
    [ "$(date +%s%N)" -gt "$deadline" ] && { echo "run $i: no complete window within 20 s" >&2; break; }
    sleep 0.02
  done
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000000 )))
  if [ "$i" -eq "$runs" ]; then
    sleep 3
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  fi
  sleep 0.3
  kill "$pid"; wait "$pid" 2>/dev/null || true
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$(( ${#sorted[@]} / 2 ))]}
echo "start to window shown, ms: ${times[*]}"
echo "median: ${median} ms"
echo "idle resident memory: $(( rss / 1024 )) MB"

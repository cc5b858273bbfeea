#!/usr/bin/env bash
# A long recording from a real sound server's virtual microphone while the
# other core is kept busy: reports lost input and memory growth.
#   scripts/soak-recording.sh [SECONDS]   (default 600)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
bash scripts/install-deps.sh --test
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test --target soak_recorder -j"$(nproc)" >/dev/null

work=$(mktemp -d)
export XDG_RUNTIME_DIR="$work/run"; mkdir -p "$XDG_RUNTIME_DIR"
export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
cleanup() {
  [ -n "${burner:-}" ] && kill "$burner" 2>/dev/null || true
  [ -n "${player:-}" ] && kill "$player" 2>/dev/null || true
  pulseaudio --kill 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  -L module-native-protocol-unix -L "module-null-sink sink_name=cable rate=48000" >/dev/null 2>&1
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
cat > "$work/asoundrc" <<CONF
pcm.mic { type pulse; device "cable.monitor" }
CONF
export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$work/asoundrc"
export JACK_NO_START_SERVER=1

# Keep sound flowing into the cable, and the other core busy.
sox -n -r 48000 -c 1 -b 16 "$work/tone.wav" synth 10 sine 440 vol 0.3 2>/dev/null
( while true; do paplay --device=cable "$work/tone.wav" 2>/dev/null || sleep 1; done ) & player=$!
( while true; do :; done ) & burner=$!

./build/test/bench/soak_recorder mic "$seconds"

#!/usr/bin/env bash
# Kills a program that saves the documents (settings.json, config/.env,
# config/presets.json, output.wav, last_output.wav) the way Voxtelle does, with SIGKILL at random
# moments, many times, and checks after every kill that each document is whole:
# the old version or the new one, never a mixture or a cut.
#   scripts/kill-while-saving.sh [KILLS]   (default 500)
set -euo pipefail
cd "$(dirname "$0")/.."
kills="${1:-500}"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test --target save_driver -j"$(nproc)" >/dev/null
driver=build/test/bench/save_driver

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
torn=0; missing=0
for i in $(seq "$kills"); do
  "$driver" save "$work" >/dev/null 2>&1 &
  pid=$!
  # Anywhere from before the first save to well into the loop.
  sleep "0.$(printf '%03d' $((RANDOM % 300)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if ! report=$("$driver" check "$work"); then
    torn=$((torn + 1))
    echo "after kill $i:" >&2; echo "$report" | grep TORN >&2
  fi
  missing=$((missing + $(echo "$report" | grep -c missing || true)))
done
left=$(find "$work" -name '.*.tmp.*' | wc -l)
echo "$kills kills while saving: $torn with a torn document; $missing checks found a document not yet written;" \
     "$left unfinished temporary files left beside the documents"
[ "$torn" -eq 0 ]

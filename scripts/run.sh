#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVOXTELLE_BUILD_TESTS=OFF -DVOXTELLE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
exec ./build/release/voxtelle

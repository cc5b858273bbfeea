#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build/fuzz and runs them.
#   scripts/fuzz.sh SECONDS             every target for SECONDS each, one after the other
#   scripts/fuzz.sh TARGET SECONDS      one target, e.g. fuzz_settings
# Each run starts from the seeds in fuzz/corpus/<name> and from what earlier runs
# found (build/fuzz/corpus/<name>); the repository's seeds are never changed.
# Prints one summary line per target; exits non-zero on a crash, a leak or a
# sanitizer report, whose reproducer is left in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ $# -eq 1 ]; then target=""; seconds=$1
elif [ $# -eq 2 ]; then target=$1; seconds=$2
else echo "usage: $0 [TARGET] SECONDS" >&2; exit 2; fi

cmake -S fuzz -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j"$(nproc)" ${target:+--target "$target"} >/dev/null

if [ -n "$target" ]; then targets=("$target")
else targets=(); for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done; fi

status=0
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  work="build/fuzz/corpus/$name"
  mkdir -p "$work" build/fuzz/artifacts build/fuzz/logs
  log="build/fuzz/logs/$t.log"
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
     "build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="build/fuzz/artifacts/$t-" "$work" "fuzz/corpus/$name" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo "?")
    echo "$t: ${seconds}s, $runs runs, coverage $cov edges, corpus $(ls "$work" | wc -l) inputs: no finding"
  else
    status=1
    echo "$t: FAILED, see $root/$log" >&2
    grep -E 'ERROR:|SUMMARY:|runtime error' "$log" | head -5 >&2 || true
  fi
done
exit $status

# Sourced by the scripts that run the program on a virtual desktop of their own (soak.sh and the
# benchmarks against a bare Qt program). Each function exits the script when it fails.
#   start_xvfb FIRST-LAST   a virtual X server on the first free display of the range, as
#                           DISPLAY; its process is $xvfb, which the caller's cleanup ends
#   bench_desktop FIRST-LAST TARGET...
#                           builds the targets in BUILD_DIR (default build/release; Release, without
#                           the tests, when new), then, for the rest of the script: a work directory
#                           ($work, the current directory) with a few virtual audio devices, an X
#                           server and the key in the environment; $build is the build used
#   median VALUE...         the median of the values

start_xvfb() {
  local range="$1" n
  xvfb=
  for n in $(seq "${range%-*}" "${range#*-}"); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    # Ours, not another script's that took the same free display a moment before.
    xdpyinfo >/dev/null 2>&1 && kill -0 "$xvfb" 2>/dev/null && break
    kill "$xvfb" 2>/dev/null || true; xvfb=
  done
  [ -n "$xvfb" ] || { echo "no free display in $range" >&2; exit 1; }
}

bench_desktop() {
  local range="$1"; shift
  build="${BUILD_DIR:-build/release}"
  bash scripts/install-deps.sh --test
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOXTELLE_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
  fi
  cmake --build "$build" -j"$(nproc)" --target "$@" >/dev/null
  build="$PWD/$build"
  work=$(mktemp -d)
  trap 'kill "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
  start_xvfb "$range"
  local d
  for d in Cable Phones Spare; do
    echo "pcm.$d { type file; slave.pcm \"null\"; file \"/dev/null\"; format \"raw\" }" >> "$work/asoundrc"
  done
  echo "pcm.Mic { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"/dev/zero\"; format \"raw\" }" >> "$work/asoundrc"
  export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$work/asoundrc" JACK_NO_START_SERVER=1
  # The service's own https address, as users have it: nothing is asked of it at start.
  export OPENAI_API_KEY=sk-benchmark QT_QPA_PLATFORM=xcb
  unset OPENAI_BASE_URL
  cd "$work"
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

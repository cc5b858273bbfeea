#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages that building, running and testing need,
# skipping those already present. Uses sudo when not run as root.
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config
  qt6-base-dev libgl-dev portaudio19-dev libsndfile1-dev libsoxr-dev libcurl4-openssl-dev
  nlohmann-json3-dev libx11-dev libxtst-dev fonts-dejavu-core libpulse-dev libasound2-plugins libespeak-ng-dev
  fonts-liberation2 fonts-noto-color-emoji libboost-dev libssl-dev)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth x11-utils xdotool imagemagick sox alsa-utils
  pulseaudio pulseaudio-utils procps pipewire pipewire-pulse wireplumber dbus at-spi2-core
  dpkg-dev file desktop-file-utils clang clang-format libclang-rt-14-dev lld g++-mingw-w64-x86-64-posix)
# The captions' page is tried in a headless browser.
test_pkgs+=(chromium)

# The chatbox's OSC: liblo's headers to build (the program loads liblo7 at its first send), the library for the tests.
build_pkgs+=(liblo-dev)

# Word prediction loads Presage at its first keystroke; its tests use the real databases.
test_pkgs+=(libpresage1v5 libpresage-data)
# and completes the words its databases lack from the system's word list (the benchmark's figures).
test_pkgs+=(wbritish)

want=("${build_pkgs[@]}")
if [ "${1:-}" = "--test" ]; then want+=("${test_pkgs[@]}"); fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null

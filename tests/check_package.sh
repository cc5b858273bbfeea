#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks it: the program, its
# resources beside it, the command link, the desktop entry (which must pass
# desktop-file-validate), the icon, dependencies found from the libraries, the
# libraries loaded at their first use among the recommended packages, and the
# Realtime client's plugin beside the program, which finds it there.
# Usage: check_package.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
debs=("$out"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "expected one package in $out"; ls "$out"; exit 1; }
deb=${debs[0]}

listing=$(dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
fail=0
expect() {
  if ! grep -qxF -- "$1" <<<"$listing"; then echo "missing from the package: $1"; fail=1; fi
}
expect "./usr/lib/voxtelle/voxtelle"
expect "./usr/lib/voxtelle/libvoxtelle_realtime.so"
expect "./usr/bin/voxtelle -> ../lib/voxtelle/voxtelle"
expect "./usr/lib/voxtelle/LICENSE.md"
for f in "$(dirname "$0")"/../assets/*; do expect "./usr/lib/voxtelle/assets/$(basename "$f")"; done
expect "./usr/share/applications/voxtelle.desktop"
expect "./usr/share/icons/hicolor/scalable/apps/voxtelle.svg"

dpkg-deb -x "$deb" "$out/root"
desktop-file-validate "$out/root/usr/share/applications/voxtelle.desktop" || fail=1
[ -x "$out/root/usr/lib/voxtelle/voxtelle" ] || { echo "the program is not executable"; fail=1; }
# The program opens the Realtime client's plugin beside it, and links none of the libraries loaded at first use.
readelf -d "$out/root/usr/lib/voxtelle/voxtelle" | grep -q 'R.*PATH.*\[\$ORIGIN\]' || { echo "the program does not look beside itself for its plugin"; fail=1; }
linked=$(readelf -d "$out/root/usr/lib/voxtelle/voxtelle" | grep NEEDED || true)
for lib in libssl libcrypto libcurl libespeak-ng; do
  if grep -q "$lib" <<<"$linked"; then echo "the program links $lib"; fail=1; fi
done

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libportaudio2 libsoxr0 libcurl4 libespeak-ng1 libxtst6 libssl3; do
  grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib: $depends"; fail=1; }
done

# Loaded at their first use: recommended, not depended on.
recommends=$(dpkg-deb -f "$deb" Recommends)
for pkg in libasound2-plugins liblo7 libpresage1v5 libpresage-data wbritish; do
  grep -q "$pkg" <<<"$recommends" || { echo "Recommends lacks $pkg: $recommends"; fail=1; }
done

[ $fail -eq 0 ] && echo "package ok: $(basename "$deb")"
exit $fail

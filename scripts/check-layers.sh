#!/usr/bin/env bash
# Checks that the includes between the folders of utils/ run one way: a file may include
# its own folder, common/, and the folders of lower layers, never a higher one, and the
# engine folders (audio/, openai/, storage/, hotkeys/) do not include one another.
# The layers, lowest first:
#   1 common/   2 audio/ openai/ storage/ hotkeys/   3 speech/   4 app/   5 ui/
# The root files (utils/voxtelle*) may include any folder; no folder includes the root
# (voxtelle.h). Prints each include that breaks the order and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/../utils"

layer_of() {
  case "$1" in
    common) echo 1 ;;
    audio | openai | storage | hotkeys) echo 2 ;;
    speech) echo 3 ;;
    app) echo 4 ;;
    ui) echo 5 ;;
    *) echo "" ;;
  esac
}

broken=0
while IFS= read -r file; do
  from="${file%%/*}"
  from_layer="$(layer_of "$from")"
  [ -n "$from_layer" ] || continue
  while IFS=: read -r line include; do
    to="${include#*\"}"
    to="${to%%/*}"
    [ "$to" = "$from" ] && continue
    to_layer="$(layer_of "$to")"
    [ -n "$to_layer" ] || continue
    if [ "$to_layer" -gt "$from_layer" ] || { [ "$to_layer" -eq "$from_layer" ] && [ "$to_layer" -eq 2 ]; }; then
      echo "utils/$file:$line: $from/ may not include ${include#*\#include }" >&2
      broken=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]*/' "$file" || true)
  if grep -qn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"voxtelle' "$file"; then
    echo "utils/$file: $from/ may not include the root" >&2
    broken=1
  fi
done < <(find . -mindepth 2 -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.mm' \) | sed 's#^\./##' | sort)

if [ "$broken" -ne 0 ]; then
  echo "Includes run against the layers (see scripts/check-layers.sh)." >&2
  exit 1
fi

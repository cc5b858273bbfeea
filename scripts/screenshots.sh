#!/usr/bin/env bash
# Takes a screenshot of each of the program's windows on a virtual desktop with a window
# manager (openbox), as docs/screenshots.md lists them, into OUT-DIR as NAME-TAG.png.
# Usage: bash scripts/screenshots.sh PROGRAM OUT-DIR TAG [DISPLAY-RANGE]
#   With DISPLAY set to a running X server, that one is used instead of a new one.
#   PROGRAM is a built voxtelle, LICENSE.md beside it as in a build; the example phrases come
#   from assets/presets.example.json.
set -euo pipefail
cd "$(dirname "$0")/.."
program="$(realpath "$1")" out="$(realpath -m "$2")" tag="$3"
command -v openbox >/dev/null || { echo "openbox is needed (apt-get install openbox)" >&2; exit 1; }
mkdir -p "$out"
. scripts/desktop.sh
work=$(mktemp -d)
trap 'kill ${app:-} ${wm:-} ${xvfb:-} 2>/dev/null || true; rm -rf "$work"' EXIT
xdpyinfo >/dev/null 2>&1 || start_xvfb "${4:-70-99}"
openbox >/dev/null 2>&1 & wm=$!
sleep 1
mkdir -p "$work/config"
cp assets/presets.example.json "$work/config/presets.json"
export HOME="$work" OPENAI_API_KEY=sk-screenshot QT_QPA_PLATFORM=xcb JACK_NO_START_SERVER=1
unset OPENAI_BASE_URL WAYLAND_DISPLAY XDG_SESSION_TYPE
(cd "$work" && exec "$program") >/dev/null 2>&1 & app=$!

main=
for _ in $(seq 100); do
  main=$(xdotool search --name '^Velloray Voxtelle$' 2>/dev/null | head -1) && [ -n "$main" ] && break
  sleep 0.1
done
[ -n "$main" ] || { echo "the window did not appear" >&2; exit 1; }
sleep 2

# The active window with its frame, in a small palette.
shot() {
  sleep 1
  local id frame geo
  id=$(xdotool getactivewindow)
  frame=$(xwininfo -id "$id" -tree | awk '/Parent window id/ {print $4}')
  [ "$frame" = "$(xwininfo -root | awk '/Window id/ {print $4}')" ] && frame=$id
  geo=$(xwininfo -id "$frame" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width/ {w=$2} /Height/ {h=$2} END {print w "x" h "+" x "+" y}')
  import -window root -crop "$geo" +repage -colors 96 "PNG8:$out/$1-$tag.png"
}
# The whole screen's part under the main window and its open menu.
shot_menu() {
  sleep 1
  local geo
  geo=$(xwininfo -id "$main" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    END {print 560 "x" 560 "+" x-4 "+" y-24}')
  import -window root -crop "$geo" +repage -colors 96 "PNG8:$out/$1-$tag.png"
}
close_window() { xdotool key --clearmodifiers Escape; sleep 0.5; }
close_frame() { xdotool key --clearmodifiers alt+F4; sleep 0.5; }
# Opens entry N (from 1) of the menu whose title is at X in the menu bar.
menu_entry() {
  xdotool windowactivate --sync "$main" mousemove --window "$main" "$1" 10 click 1
  sleep 1  # the menu open, or the first Down goes to the window
  xdotool key --repeat "$2" --delay 120 Down key Return
}

xdotool windowmove "$main" 40 40
xdotool windowactivate --sync "$main"
shot main-window
xdotool mousemove --window "$main" 30 10 click 1
shot_menu settings-menu
xdotool key Escape
menu_entry 30 2 && shot chatgpt-settings && close_window
menu_entry 30 3 && shot hotkey-settings && close_window
menu_entry 30 4 && shot output-levels && close_window
menu_entry 30 5 && shot test-virtual-microphone && close_frame
menu_entry 30 13 && shot push-to-talk && close_window
menu_entry 30 14 && shot pronunciations && close_window
menu_entry 30 15 && shot abbreviations && close_window
menu_entry 30 16 && shot captions && close_window
menu_entry 30 17 && shot speak-in && close_window
menu_entry 30 18 && shot chatbox && close_window
help_x=190
menu_entry "$help_x" 1 && shot how-to-use && close_frame
menu_entry "$help_x" 2 && shot terms-of-use && close_frame
menu_entry "$help_x" 3 && shot version && close_frame
menu_entry "$help_x" 4 && shot hotkey-instructions && close_frame
xdotool key --clearmodifiers ctrl+shift+5 && shot quick-entry && close_window

# The presets open, then the window at 1100×820.
xdotool windowactivate --sync "$main"
presets=$(xdotool getwindowgeometry "$main" | awk '/Geometry/ {split($2, g, "x"); print g[2]}')
xdotool mousemove --window "$main" 40 $((presets - 12)) click 1
sleep 2
shot main-window-presets
xdotool windowsize "$main" 1100 820
sleep 1
shot main-window-large

#!/usr/bin/env bash
# The real client under Xvfb: Ctrl+P opens the preferences, and the boss
# key (grabbed on the X11 root window) hides the dialog and the window and
# brings both back. Inside a private network namespace, a throw-away home.
#   e2e_boss_key.sh PATH/TO/corvexia
set -euo pipefail
exe=$(realpath "$1")
for p in xvfb-run xdotool; do
  command -v "$p" >/dev/null || { echo "SKIP: $p is not installed"; exit 77; }
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config/corvexia"
# Ctrl+Alt+B ('B' | Ctrl 0x200 | Alt 0x400), and no association question.
printf 'd8:boss_keyi1602e20:check_assoc_on_starti0ee' >"$home/.config/corvexia/settings.dat"
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
here=$(dirname "$(realpath "$0")")
# Under the leak checker: the system D-Bus library's lifetime buffer is not ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/../main/lsan-system.supp"
"$here/../../scripts/in-private-net" timeout 60 xvfb-run -a -s "-screen 0 1000x640x24" bash -c '
  set -u
  "$1" --port 30123 >"$2/out.log" 2>&1 &
  pid=$!
  count() { xdotool search --onlyvisible --name "^(Corvexia|Settings)" 2>/dev/null | wc -l; }
  for _ in $(seq 50); do [ "$(count)" -ge 1 ] && break; sleep 0.2; done
  w=$(xdotool search --onlyvisible --name "^Corvexia" | head -1)
  # The key may come before the window takes it: asked again until the
  # dialog is there.
  for _ in $(seq 10); do
    xdotool windowfocus --sync "$w"; xdotool key ctrl+p
    sleep 0.5
    [ "$(count)" -ge 2 ] && break
  done
  a=$(count)
  xdotool key ctrl+alt+b; sleep 1
  b=$(count)
  xdotool key ctrl+alt+b; sleep 1
  c=$(count)
  kill "$pid"
  status=0
  wait "$pid" || status=$?
  echo "windows: with preferences $a, boss key $b, again $c; exit status $status"
  [ "$status" = 0 ] || cat "$2/out.log"
  [ "$a" = 2 ] && [ "$b" = 0 ] && [ "$c" = 2 ] && [ "$status" = 0 ]
' _ "$exe" "$home"

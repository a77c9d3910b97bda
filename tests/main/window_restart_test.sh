#!/usr/bin/env bash
# The window stays where it was across starts under a reparenting window
# manager (openbox, whose title bar sits above the window's inside): moved
# once (to where the whole window fits the screen, so that keeping it on
# the screen does not move it), then started three times, its inside is
# found at the same place each time. A placement stored off every screen comes back on the screen.
set -euo pipefail
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/lsan-system.supp"
client=$1
cli=$2
for p in Xvfb xdotool openbox; do
  command -v "$p" >/dev/null || { echo "SKIP: $p is not installed"; exit 77; }
done
. "$(dirname "$0")/client_test_prelude.sh"
display=:$(( 90 + RANDOM % 400 ))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display
openbox --sm-disable --config-file /dev/null >/dev/null 2>&1 &
pids+=($!)
sleep 1

start() {
  "$client" --settings-dir "$dir/cfg" --save-dir "$dir" --port 0 >"$dir/client.log" 2>&1 &
  client_pid=$!
  pids+=("$client_pid")
  for _ in $(seq 100); do "$cli" remote --settings-dir "$dir/cfg" status >/dev/null 2>&1 && break; sleep 0.1; done
  window=""
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Corvexia [0-9]' 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "no window shown"
  sleep 1  # the window manager's frame settles
}
stop() {
  "$cli" remote --settings-dir "$dir/cfg" exit || fail "remote exit"
  code=0
  wait "$client_pid" || code=$?
  [ "$code" = 0 ] || fail "exit status $code"
}
# The inside's top-left on the screen.
where() { xdotool getwindowgeometry "$window" | sed -n 's/ *Position: \([0-9-]*,[0-9-]*\).*/\1/p'; }

start
xdotool windowmove "$window" 200 300
sleep 1
first=$(where)
stop
for run in 2 3 4; do
  start
  now=$(where)
  stop
  [ "$now" = "$first" ] || fail "start $run: the window is at $now, it was left at $first"
done

# Stored far off the screen (a monitor that is gone): shown on the screen.
/usr/bin/python3 -c '
import struct, sys
blob = struct.pack("<hhHHBB", 3000, -2000, 600, 400, 0, 0)
open(sys.argv[1], "wb").write(b"d7:mainwnd10:" + blob + b"e")' "$dir/cfg/settings.dat"
start
IFS=, read -r x y <<<"$(where)"
stop
# 600x400 inside plus a frame of a few pixels fits the 1600x1000 screen.
[ "$x" -ge 0 ] && [ "$x" -le 1002 ] && [ "$y" -ge 0 ] && [ "$y" -le 602 ] || fail "shown at $x,$y, off the 1600x1000 screen"
echo ok

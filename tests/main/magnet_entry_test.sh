#!/usr/bin/env bash
# Magnet links reach a running headless client every way a .torrent does:
# handed over by a second `corvexia LINK` (short, and too long for the
# hand-over message), `corvexia-cli remote add-url` (short, and too long for
# the automation record), and a .magnet file in the autoload folder. Each
# torrent is listed at once under the link's name; a link with a malformed
# hash is refused with the reason. Nothing is downloaded (no peers).
set -euo pipefail
unset DISPLAY WAYLAND_DISPLAY
client=$(realpath "$1")
cli=$(realpath "$2")
dir=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done; rm -rf "$dir"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$dir/one.log" >&2 || true; exit 1; }

mkdir -p "$dir/auto" "$dir/data"
"$client" --headless --settings-dir "$dir/one" --save-dir "$dir/data" --port 0 >"$dir/one.log" 2>&1 &
pids+=($!)
remote() { "$cli" remote --settings-dir "$dir/one" "$@"; }
for i in $(seq 100); do remote status >/dev/null 2>&1 && break; sleep 0.1; done
remote status >/dev/null || fail "client not reachable"

# 40 trackers make a link of about 1,500 bytes.
long_trackers=""
for i in $(seq 40); do long_trackers+="&tr=http%3A%2F%2F127.0.0.1%3A9%2Fannounce$i"; done
link() { echo "magnet:?xt=urn:btih:$1&dn=$2$3"; }
listed() {
  for i in $(seq 50); do remote status | grep -q "|$1\$" && return 0; sleep 0.1; done
  fail "$1 is not listed: $(remote status)"
}

out=$(timeout 20 "$client" --settings-dir "$dir/one" "$(link 1111111111111111111111111111111111111111 handed "")" 2>&1) \
  || fail "hand-over: $out"
listed handed
out=$(timeout 20 "$client" --settings-dir "$dir/one" "$(link 2222222222222222222222222222222222222222 handed-long \
  "$long_trackers")" 2>&1) || fail "long hand-over: $out"
listed handed-long

handle=$(remote add-url "$(link 3333333333333333333333333333333333333333 by-url "")") || fail "add-url"
remote status | grep -q "^$handle|.*|by-url$" || fail "add-url handle $handle not listed"
handle=$(remote add-url "$(link 4444444444444444444444444444444444444444 by-url-long "$long_trackers")") \
  || fail "long add-url"
remote status | grep -q "^$handle|.*|by-url-long$" || fail "long add-url handle $handle not listed"

status=0
remote add-url "magnet:?xt=urn:btih:12345&dn=broken" 2>"$dir/err" >/dev/null || status=$?
[ "$status" = 1 ] || fail "a malformed hash was accepted (status $status)"
grep -q "info-hash" "$dir/err" || fail "no reason for the refused link: $(cat "$dir/err")"

remote set dir_autoload "$dir/auto" || fail "set dir_autoload"
remote set dir_autoload_flag 1 || fail "set dir_autoload_flag"
remote apply || fail "apply"
link 5555555555555555555555555555555555555555 autoloaded "" >"$dir/auto/x.magnet"
listed autoloaded
for i in $(seq 50); do [ -e "$dir/auto/x.magnet.loaded" ] && break; sleep 0.1; done
[ -e "$dir/auto/x.magnet.loaded" ] || fail "the loaded .magnet file was not renamed"

remote exit || fail "exit"
echo PASS

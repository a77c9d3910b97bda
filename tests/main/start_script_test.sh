#!/usr/bin/env bash
# scripts/start from another folder: a relative torrent path is found from
# the caller's folder, the data are looked for (and saved) there, and the
# start says that the client has no internet. Uses the programs of this build.
set -euo pipefail
# The terminal client under test, whatever display the caller has.
unset DISPLAY WAYLAND_DISPLAY
repo=$1
build=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$dir/here"
head -c 100000 /dev/urandom > "$dir/here/payload.bin"
mktorrent -l 15 -a http://127.0.0.1:1/announce -o "$dir/here/payload.torrent" "$dir/here/payload.bin" >/dev/null
status=0
out=$(cd "$dir/here" && CORVEXIA_BUILD_DIR=$build timeout 60 "$repo/scripts/start" \
  --settings-dir cfg --port 0 --quit-when-done payload.torrent 2>&1) || status=$?
[ "$status" = 0 ] || fail "status $status: $out"
grep -q "no internet here: --internet joins real swarms" <<<"$out" || fail "no namespace notice: $out"
# Complete at once: the data were found in the caller's folder.
[ -s "$dir/here/cfg/payload.torrent" ] || fail "settings not in the caller's folder: $(ls -R "$dir")"
[ ! -e "$repo/payload.bin" ] || fail "data went into the repository"
echo ok

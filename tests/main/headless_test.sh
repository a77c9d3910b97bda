#!/usr/bin/env bash
# corvexia --headless: a complete torrent given on the command line is
# checked and stored; --quit-when-done exits 0; the next run restores it from
# resume.dat without the argument; a bad .torrent is reported, not fatal; a
# damaged resume.dat and settings.dat are recovered from their backups.
set -euo pipefail
client=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$dir/data"
head -c 300000 /dev/urandom > "$dir/data/payload.bin"
mktorrent -l 15 -a http://127.0.0.1:1/announce -o "$dir/payload.torrent" "$dir/data/payload.bin" >/dev/null
echo "not a torrent" > "$dir/bad.torrent"

out=$(timeout 60 "$client" --headless --settings-dir "$dir/cfg" --save-dir "$dir/data" --quit-when-done \
  "$dir/payload.torrent" "$dir/bad.torrent" 2>&1) || fail "first run: $out"
grep -q 'Unable to load "bad.torrent"!' <<<"$out" || fail "bad torrent not reported: $out"
grep -q "1 torrents" <<<"$out" || fail "torrent not added: $out"
[ -s "$dir/cfg/resume.dat" ] || fail "no resume.dat"
[ -s "$dir/cfg/settings.dat" ] || fail "no settings.dat"
[ -s "$dir/cfg/payload.torrent" ] || fail "no stored copy"

out=$(timeout 60 "$client" --headless --settings-dir "$dir/cfg" --quit-when-done 2>&1) || fail "second run: $out"
grep -q "1 torrents" <<<"$out" || fail "not restored from resume.dat: $out"

[ -s "$dir/cfg/resume.dat.old" ] || fail "no backup of resume.dat"
truncate -s 7 "$dir/cfg/resume.dat"
truncate -s 3 "$dir/cfg/settings.dat"
out=$(timeout 60 "$client" --headless --settings-dir "$dir/cfg" --quit-when-done 2>&1) || fail "third run: $out"
grep -q "1 torrents" <<<"$out" || fail "not restored from the backup: $out"
echo ok

#!/usr/bin/env bash
# corvexia-cli verify against torrents made by mktorrent: complete data,
# a corrupted byte and a missing file.
set -euo pipefail
cli=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$dir/data/set/sub"
head -c 300000 /dev/urandom > "$dir/data/set/a.bin"
head -c 70000 /dev/urandom > "$dir/data/set/sub/b.bin"
head -c 200000 /dev/urandom > "$dir/data/set/c.bin"
mktorrent -l 15 -a http://127.0.0.1:1/a -o "$dir/set.torrent" "$dir/data/set" >/dev/null
pieces=$(( (300000 + 70000 + 200000 + 32767) / 32768 ))

out=$("$cli" verify "$dir/set.torrent" "$dir/data") || fail "complete data: $out"
grep -q "^pieces present: $pieces / $pieces\$" <<<"$out" || fail "counts: $out"

# One byte changed in piece 2 (offset 70000).
printf 'X' | dd of="$dir/data/set/a.bin" bs=1 seek=70000 conv=notrunc status=none
set +e; out=$("$cli" verify "$dir/set.torrent" "$dir/data"); status=$?; set -e
[ $status -eq 1 ] || fail "status $status with a corrupt piece"
grep -q "^pieces present: $((pieces - 1)) / $pieces\$" <<<"$out" || fail "corrupt counts: $out"
grep -q "^first missing: 2\$" <<<"$out" || fail "corrupt piece: $out"

# sub/b.bin gone (mktorrent puts it last: bytes 500000..570000): pieces 15 to 17 absent.
rm "$dir/data/set/sub/b.bin"
set +e; out=$("$cli" verify "$dir/set.torrent" "$dir/data"); status=$?; set -e
[ $status -eq 1 ] || fail "status $status with a missing file"
grep -q "^first missing: 2 15 16 17\$" <<<"$out" || fail "missing file: $out"

# A data folder that is not there is named as such, not checked as empty;
# a folder without the torrent's data says so and reports nothing present.
set +e; out=$("$cli" verify "$dir/set.torrent" "$dir/nowhere" 2>&1); status=$?; set -e
[ $status -eq 1 ] || fail "status $status without the data folder"
grep -q "the data folder '$dir/nowhere' does not exist" <<<"$out" || fail "missing folder: $out"
grep -q "pieces present" <<<"$out" && fail "checked a missing folder: $out"
mkdir "$dir/empty"
set +e; out=$("$cli" verify "$dir/set.torrent" "$dir/empty" 2>&1); status=$?; set -e
[ $status -eq 1 ] || fail "status $status without the data"
grep -q "'set' is not in $dir/empty" <<<"$out" || fail "missing data: $out"
grep -q "^pieces present: 0 / $pieces\$" <<<"$out" || fail "empty counts: $out"
echo ok

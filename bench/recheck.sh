#!/usr/bin/env bash
# Re-check speed: corvexia-cli verify over a 1 GiB single-file torrent whose
# data is in the page cache, against `openssl dgst -sha1` on the same file in
# the same run. Usage: bench/recheck.sh [CLI] [WORK_DIR]
set -euo pipefail
cli=${1:-build-bench/src/main/corvexia-cli}
work=${2:-/tmp/cx-recheck-bench}
mkdir -p "$work/data"
[ -f "$work/data/big.bin" ] || head -c 1073741824 /dev/urandom > "$work/data/big.bin"
[ -f "$work/big.torrent" ] || mktorrent -l 20 -a http://127.0.0.1:1/a -o "$work/big.torrent" "$work/data/big.bin" >/dev/null
cat "$work/data/big.bin" > /dev/null  # into the page cache
bytes=$(stat -c %s "$work/data/big.bin")
for run in 1 2 3; do
  ours=$("$cli" verify "$work/big.torrent" "$work/data" | sed -n 's/.*: \([0-9.]*\) MB\/s$/\1/p')
  start=$(date +%s.%N)
  openssl dgst -sha1 "$work/data/big.bin" >/dev/null
  end=$(date +%s.%N)
  ref=$(echo "$bytes / 1000000 / ($end - $start)" | bc -l)
  printf 'run %d: corvexia verify %.0f MB/s, openssl dgst -sha1 %.0f MB/s, ratio %.2fx\n' "$run" "$ours" "$ref" \
    "$(echo "$ours / $ref" | bc -l)"
done

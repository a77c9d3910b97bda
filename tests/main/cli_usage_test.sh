#!/usr/bin/env bash
# The command-line convention of both programs: --help prints the usage on
# standard output and exits 0, --version prints the version, bad usage (an
# unknown option, a missing value, a wrong count of arguments) exits 2 with
# the usage or the reason on standard error. Runs of corvexia happen inside a
# private network namespace (ctest is run inside one); none of these cases
# gets as far as starting the engine.
set -euo pipefail
client=$1
cli=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# program|arguments|status|stream (out or err)|text expected in it
while IFS='|' read -r prog args want stream text; do
  [ -n "$prog" ] || continue
  bin=$([ "$prog" = cli ] && echo "$cli" || echo "$client")
  status=0
  # shellcheck disable=SC2086 # the arguments are split on purpose
  (cd "$dir" && timeout 10 "$bin" $args >"$dir/out" 2>"$dir/err") || status=$?
  [ "$status" = "$want" ] || fail "$prog $args: status $status, want $want: $(cat "$dir/out" "$dir/err")"
  grep -qF -- "$text" "$dir/$stream" || fail "$prog $args: no '$text' on std$stream: $(cat "$dir/out" "$dir/err")"
  if [ "$want" = 0 ] && [ -s "$dir/err" ]; then fail "$prog $args: wrote to stderr: $(cat "$dir/err")"; fi
done <<CASES
cli|--help|0|out|usage: corvexia-cli <command>
cli|--version|0|out|corvexia-cli 0.
cli||2|err|usage: corvexia-cli <command>
cli|frobnicate|2|err|unknown command 'frobnicate'
cli|info --help|0|out|usage: corvexia-cli info
cli|create --help|0|out|usage: corvexia-cli create
cli|verify --help|0|out|usage: corvexia-cli verify
cli|swarm --help|0|out|usage: corvexia-cli swarm
cli|remote --help|0|out|usage: corvexia-cli remote
cli|remote status -h|0|out|usage: corvexia-cli remote
cli|info|2|err|usage: corvexia-cli info
cli|info -x a.torrent|2|err|unknown option '-x'
cli|info a.torrent b.torrent|2|err|usage: corvexia-cli info
cli|verify a.torrent|2|err|usage: corvexia-cli verify
cli|verify a.torrent d --bogus|2|err|unknown option '--bogus'
cli|create|2|err|usage: corvexia-cli create
cli|create src --bogus|2|err|unknown option '--bogus'
cli|swarm|2|err|usage: corvexia-cli swarm
cli|swarm a.torrent d --port x|2|err|usage: corvexia-cli swarm
cli|remote|2|err|usage: corvexia-cli remote
cli|remote frob|2|err|usage: corvexia-cli remote
client|--help|0|out|usage: corvexia
client|-h|0|out|usage: corvexia
client|--version|0|out|corvexia 0.
client|-v|2|err|unknown option -v
client|--bogus|2|err|unknown option --bogus
client|--port|2|err|--port needs a value
client|--port 70000|2|err|--port takes a number
client|--settings-dir|2|err|--settings-dir needs a value
CASES
echo ok

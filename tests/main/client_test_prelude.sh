# Sourced by the window tests: a work folder `dir`, the `pids` killed at exit
# with the folder removed, and `fail`, which shows the client's log.
dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$dir/client.log" ] && cat "$dir/client.log" >&2; exit 1; }

#!/usr/bin/env bash
# Builds the release client and runs the whole-client swarm scenarios inside a
# private network namespace; see run.py for the scenarios and the figures.
#   bench/swarm/run.sh [RUNS] [--scenarios 1,2,3,4,5] [--no-build] ...
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/run.py" "$@"

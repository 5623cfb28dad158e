#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window's longest pause during a slow Query CD Info (a server that
# trickles its replies), against the 100 ms target.
#   bench/lookup_bench.sh [BUILD_DIR] [TRICKLE_DELAY_S]   (default: build/, 0.005)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="$(mktemp -d /tmp/sonavel-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
python3 "$root/tools/make_disc.py" "$work/disc" --tracks 12
run=("$build/bench/lookup_bench" "$work/disc.cue" "$root/tests/cddb_server.py" "${2:-0.005}")
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}"
else
  "${run[@]}"
fi

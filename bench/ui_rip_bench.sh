#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window's whole-disc rip against sonavel-cli rip, on a disc of 4 tracks
# (SECONDS_PER_TRACK each, default 90).
#   bench/ui_rip_bench.sh [BUILD_DIR]      (default: build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="$(mktemp -d /tmp/sonavel-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
python3 "$root/tools/make_disc.py" "$work/disc" --tracks 4 --seconds "${SECONDS_PER_TRACK:-90}" --noise 7
run=("$build/bench/ui_rip_bench" "$work/disc.cue" "$build/cli/sonavel-cli")
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}"
else
  "${run[@]}"
fi

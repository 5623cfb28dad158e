#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Rip through the progress dialog against a direct rip, on a 5-minute track.
#   bench/ui_rip_bench.sh [BUILD_DIR]      (default: build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="$(mktemp -d /tmp/sonavel-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
python3 "$root/tools/make_disc.py" "$work/min5" --tracks 1 --seconds 300
run=("$build/bench/ui_rip_bench" "$work/min5.cue")
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}"
else
  "${run[@]}"
fi

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the standard set of sample disc images into DIR (default: samples/).
# The run command and the tests use these; every one is synthesised.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="${1:-samples}"
mkdir -p "$dir"
gen() { python3 "$here/make_disc.py" "$dir/$1" "${@:2}"; }
gen one --tracks 1
gen three --tracks 3
gen twelve --tracks 12
gen data_first --tracks 2 --data-track first
gen data_last --tracks 2 --data-track last
gen first2 --tracks 3 --first-track 2
gen late_start --tracks 1 --pregap 4500
gen edges --lengths 52,53,26,80

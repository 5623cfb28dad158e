#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Secure reads on a drive that takes time: the rip of a 12-track, 12-minute
# disc on the scripted drive's timing model (bench/drive_bench.cpp), in
# burst mode, then secure on a disc the local AccurateRip test server knows,
# one it does not, and flaky ones. Prints the sectors asked per disc sector,
# the seeks, the drive time on the model's clock and the time against burst.
# Targets: known <= 1.02 x both; unknown <= 2.05 x the sectors and 2.10 x the
# time; a flaky disc only its disputed sectors more. It prints, never fails
# on a figure.
#
#   bench/drive_bench.sh [BUILD_DIR]      (default: build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
tool="$build/bench/drive_bench"
[ -x "$tool" ] || { echo "drive_bench: build the target drive_bench first" >&2; exit 1; }

work="$(mktemp -d /tmp/sonavel-bench-XXXXXX)"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
mkdir db home
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" XDG_CONFIG_HOME="$work/home/.config"
coproc SERVER { exec python3 "$root/tests/accuraterip_server.py" --db db --lifetime 600; }
server=$SERVER_PID
read -r port <&"${SERVER[0]}"
"$tool" "$work/db" "$port"

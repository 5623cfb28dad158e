#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Speed of sonavel-cli offset find on a 12-track disc image, against one
# AccurateRip pass over the same audio on the same machine.
#
#   bench/offset_bench.sh [BUILD_DIR]      (default: build/)
#
# The image is 12 tracks of 4 minutes of noise (48 minutes, 500 MB), written as a drive of read offset
# +667 reads it; the reference (bench/offset_bench.cpp) reads the unshifted
# image once and sums it, and its sums are the database entry the local test
# server on 127.0.0.1 serves. offset find reads every sector once (its count
# is printed) and tries 5,881 offsets per track. Target: find/pass <= 2.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
cli="$build/cli/sonavel-cli"
tool="$build/bench/offset_bench"
[ -x "$cli" ] && [ -x "$tool" ] || { echo "offset_bench: build sonavel-cli and offset_bench first" >&2; exit 1; }

work="$(mktemp -d /tmp/sonavel-bench-XXXXXX)"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
mkdir db
python3 "$root/tools/make_disc.py" plain --noise 1 --tracks 12 --seconds 240
python3 "$root/tools/make_disc.py" shifted --noise 1 --tracks 12 --seconds 240 --shift 667

# Both are timed as whole processes, start-up included; the pass's page
# cache is warmed by the first run, so both read from memory.
"$tool" plain.cue db >/dev/null
"$tool" shifted.cue /dev/null 2>/dev/null || true
start=$(date +%s.%N)
read -r inner sectors < <("$tool" plain.cue db)
end=$(date +%s.%N)
pass=$(python3 -c "print($end - $start)")
coproc SERVER { exec python3 "$root/tests/accuraterip_server.py" --db db --lifetime 600; }
server=$SERVER_PID
read -r port <&"${SERVER[0]}"

start=$(date +%s.%N)
json=$(SONAVEL_DISC_IMAGES="$work/shifted.cue" SONAVEL_ACCURATERIP_SERVER="127.0.0.1:$port" \
       XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" "$cli" offset find d --json 2>/dev/null)
end=$(date +%s.%N)
python3 - "$json" "$start" "$end" "$pass" "$sectors" <<'PY'
import json, sys
doc = json.loads(sys.argv[1])
find = float(sys.argv[3]) - float(sys.argv[2])
passed = float(sys.argv[4])
print('offset find: %+d in %.3f s, %d sectors read' % (doc['offset'], find, doc['sectors_read']))
print("one AccurateRip pass: %.3f s, %s sectors read" % (passed, sys.argv[5]))
print('ratio find/pass: %.2f' % (find / passed if passed else float('inf')))
PY

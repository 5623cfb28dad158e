#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Rip speed and memory of sonavel-cli rip, against the lame command line on
# the same machine in the same run.
#
#   bench/rip_bench.sh [BUILD_DIR]      (default: build/)
#
# 1. Speed: one 3-minute track from a generated disc image with sonavel-cli
#    rip (read, encode, write, tag), and the same PCM, cut from the image's
#    .bin, encoded by lame at its defaults. Each is run RUNS times, in turn;
#    the fastest runs are compared. Target: rip/lame <= 1.05.
# 2. Memory: peak resident set of sonavel-cli rip for a 1-minute and a
#    20-minute track. The track is streamed, so the peak must not grow with
#    its length. Target: the difference is under 2 MB.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
cli="$build/cli/sonavel-cli"
runs="${RUNS:-3}"
for tool in lame /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "rip_bench: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "rip_bench: no $cli; build first" >&2; exit 1; }

work="$(mktemp -d /tmp/sonavel-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# One audio track, no pregap: the .bin is exactly the track's PCM
# (16-bit little-endian signed stereo at 44,100 Hz).
python3 "$root/tools/make_disc.py" min3 --tracks 1 --seconds 180
python3 "$root/tools/make_disc.py" min1 --tracks 1 --seconds 60
python3 "$root/tools/make_disc.py" min20 --tracks 1 --seconds 1200

# Wall-clock seconds of one run of a command, its output discarded.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  python3 -c "print('%.3f' % ($end - $start))"
}

rip() { SONAVEL_DISC_IMAGES="$work/$1.cue" "$cli" rip d; }
encode() { lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian "$work/$1.bin" "$work/lame.mp3"; }

best_rip=""
best_lame=""
for ((i = 0; i < runs; i++)); do
  t=$(seconds rip min3)
  best_rip=$(python3 -c "print(min(float('$t'), float('${best_rip:-inf}')))")
  t=$(seconds encode min3)
  best_lame=$(python3 -c "print(min(float('$t'), float('${best_lame:-inf}')))")
done
ls "$work/Music/Unknown Artist/Unknown Album/Track No. 01.mp3" >/dev/null

# Peak resident set in kB, as GNU time reports it.
peak_kb() {
  SONAVEL_DISC_IMAGES="$work/$1.cue" /usr/bin/time -f '%M' -o "$work/rss" "$cli" rip d >/dev/null 2>&1
  cat "$work/rss"
}
rss1=$(peak_kb min1)
rss20=$(peak_kb min20)

python3 - "$best_rip" "$best_lame" "$rss1" "$rss20" <<'EOF'
import sys
rip, lame, rss1, rss20 = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
ratio = rip / lame
grow = (rss20 - rss1) / 1024
print('3-minute track:  sonavel-cli rip %.3f s, lame %.3f s, ratio rip/lame %.3f (target <= 1.05) %s'
      % (rip, lame, ratio, 'ok' if ratio <= 1.05 else 'OVER'))
print('peak RSS:        1-minute track %.1f MB, 20-minute track %.1f MB, difference %.2f MB (target < 2) %s'
      % (rss1 / 1024, rss20 / 1024, grow, 'ok' if grow < 2 else 'OVER'))
EOF

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Rip speed of sonavel-cli rip --format flac and --format opus against the
# flac and opusenc command lines on the same machine in the same run.
#
#   bench/format_bench.sh [BUILD_DIR]      (default: build/)
#
# One 3-minute track from a generated disc image (its .bin is exactly the
# track's PCM: 16-bit little-endian signed stereo at 44,100 Hz) is encoded
#   - ripped by sonavel-cli rip --format flac (level 5) and encoded by flac -5;
#   - ripped by sonavel-cli rip --format opus (160 kbit/s) and encoded by
#     opusenc --bitrate 160.
# The rip reads, encodes, writes and tags; its verification goes to a closed
# local port, so no time is spent on the network.
# Each is run RUNS times (default 5), in turn; the fastest runs are compared,
# by wall-clock time and by CPU time.
# Targets: rip/flac <= 1.10 and rip/opusenc <= 1.10.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
cli="$build/cli/sonavel-cli"
runs="${RUNS:-5}"
for tool in flac opusenc python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "format_bench: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "format_bench: no $cli; build first" >&2; exit 1; }

work="$(mktemp -d /tmp/sonavel-format-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$root/tools/make_disc.py" min3 --tracks 1 --seconds 180
pcm="$work/min3.bin"

# "wall cpu": wall-clock and CPU (user + system) seconds of one run of a
# function of this script, its output discarded. CPU time is the steadier measure on a machine
# that other work shares.
measure() {
  /usr/bin/time -f '%e %U %S' -o "$work/time" bash -c "$1" >/dev/null 2>&1
  python3 -c "e, u, s = open('$work/time').read().split()[-3:]; print(e, '%.3f' % (float(u) + float(s)))"
}
# One rip of the image into $work/<format>/Music/..., copied to $work/ours.<format>.
rip() {
  mkdir -p "$work/$1"
  (cd "$work/$1" && SONAVEL_DISC_IMAGES="$work/min3.cue" SONAVEL_ACCURATERIP_SERVER=127.0.0.1:9 \
    "$cli" rip d --format "$1" --overwrite --quiet --jobs 1 "${@:2}")
  cp "$work/$1/Music/Unknown Artist/Unknown Album/Track No. 01.$1" "$work/ours.$1"
}
ours_flac() { rip flac --flac-level 5; }
ref_flac() {
  flac -5 -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100 \
    -o "$work/ref.flac" "$pcm"
}
ours_opus() { rip opus --opus-bitrate 160; }
ref_opus() {
  opusenc --quiet --bitrate 160 --raw --raw-rate 44100 --raw-chan 2 --raw-bits 16 --raw-endianness 0 \
    "$pcm" "$work/ref.opus"
}

export -f rip ours_flac ref_flac ours_opus ref_opus
export cli pcm work

# Fastest wall and CPU time of each, over `runs` rounds taken in turn.
declare -A wall cpu
for ((i = 0; i < runs; i++)); do
  for name in ours_flac ref_flac ours_opus ref_opus; do
    read -r w c < <(measure "$name")
    wall[$name]=$(python3 -c "print(min($w, ${wall[$name]:-1e9}))")
    cpu[$name]=$(python3 -c "print(min($c, ${cpu[$name]:-1e9}))")
  done
done
# Every output must exist: a failed run is not a fast one.
for f in ours.flac ref.flac ours.opus ref.opus; do [ -s "$work/$f" ] || { echo "format_bench: no $f" >&2; exit 1; }; done

python3 - "${wall[ours_flac]}" "${wall[ref_flac]}" "${cpu[ours_flac]}" "${cpu[ref_flac]}" \
  "${wall[ours_opus]}" "${wall[ref_opus]}" "${cpu[ours_opus]}" "${cpu[ref_opus]}" \
  "$(stat -c %s "$work/ours.flac")" "$(stat -c %s "$work/ref.flac")" <<'PY'
import sys
t = list(map(float, sys.argv[1:9]))
osize, rsize = int(sys.argv[9]), int(sys.argv[10])
for k, (label, tool) in enumerate((('FLAC level 5', 'flac -5'), ('Opus 160 kbit/s', 'opusenc'))):
    ow, rw, oc, rc = t[4 * k:4 * k + 4]
    for kind, ours, ref in (('wall', ow, rw), ('cpu', oc, rc)):
        ratio = ours / max(ref, 0.001)
        print('%-16s %-4s sonavel-cli rip %.3f s, %s %.3f s, ratio %.3f (target <= 1.10) %s'
              % (label + ':', kind, ours, tool, ref, ratio, 'ok' if ratio <= 1.10 else 'OVER'))
print('FLAC size:       sonavel-cli rip %d bytes, flac -5 %d bytes' % (osize, rsize))
PY

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The whole disc as one FLAC image against a file per track, and against the
# flac command line encoding the disc's whole PCM, on the same machine in the
# same run.
#
#   bench/image_bench.sh [BUILD_DIR]      (default: build/)
#
# The disc: 8 tracks of generated noise, about 25 minutes (LENGTHS, frames
# comma-separated, replaces it). Burst reads, the database a closed local
# port, ReplayGain on as by default; RUNS runs of each (default 1), the
# fastest counts.
#   1. --layout image against --layout tracks, both FLAC level 5 with the
#      default --jobs                        (an image is encoded as one
#                                             stream once its tracks are read)
#   2. --layout image against `flac -5` of the disc's PCM    target <= 1.30
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
cli="$build/cli/sonavel-cli"
runs="${RUNS:-1}"
for tool in flac python3; do
  command -v "$tool" >/dev/null || { echo "image_bench: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "image_bench: no $cli; build first" >&2; exit 1; }

work="$(mktemp -d /tmp/sonavel-image-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$root/tools/make_disc.py" disc --noise 11 \
  --lengths "${LENGTHS:-13500,15750,11250,14250,16500,12000,15000,14250}"

# Wall-clock seconds of one run, its output discarded.
measure() {
  local start end
  rm -rf "$work/Music" "$work/disc.flac"
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  python3 -c "print('%.3f' % ($end - $start))"
}
closed=$(python3 -c "import socket; s=socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])")
rip=(env SONAVEL_DISC_IMAGES="$work/disc.cue" SONAVEL_ACCURATERIP_SERVER="127.0.0.1:$closed" SONAVEL_READ_MODE=burst
     "$cli" rip d --quiet --format flac)
encode=(flac -5 -s --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100
        -o "$work/disc.flac" "$work/disc.bin")
best() { python3 -c "import sys; print(min(float(l) for l in sys.stdin))"; }
image=$(for ((i = 0; i < runs; i++)); do measure "${rip[@]}" --layout image; done | best)
tracks=$(for ((i = 0; i < runs; i++)); do measure "${rip[@]}" --layout tracks; done | best)
flac=$(for ((i = 0; i < runs; i++)); do measure "${encode[@]}"; done | best)
python3 - "$image" "$tracks" "$flac" <<'PY'
import sys
image, tracks, flac = map(float, sys.argv[1:])
print('image %.2f s, tracks %.2f s, flac command line %.2f s' % (image, tracks, flac))
print('1. image / tracks           %.3f' % (image / tracks))
print('2. image / flac -5 of the PCM %.3f   target <= 1.30' % (image / flac))
PY

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Whole-disc rip with several encoders against one, and against the lame
# command line, on the same machine in the same run.
#
#   bench/disc_bench.sh [BUILD_DIR]      (default: build/)
#
# The disc: 8 tracks of generated noise, about 25 minutes. It is ripped with
# `sonavel-cli rip --jobs 1` and with the default --jobs (the online
# processors), RUNS times each in turn (default 1); the fastest runs count.
#   1. wall-time ratio default/sequential    target <= 0.55 on two cores
#   2. peak resident set of both runs        target: default < 2 x sequential
#   3. sequential rip against lame encoding the disc's whole PCM at its
#      defaults                              target <= 1.00
#   4. context switches (involuntary + voluntary) of one rip with --jobs 2
#      and one with --jobs 1                 target <= 4,000 for --jobs 2
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
cli="$build/cli/sonavel-cli"
runs="${RUNS:-1}"
for tool in lame /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "disc_bench: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "disc_bench: no $cli; build first" >&2; exit 1; }

work="$(mktemp -d /tmp/sonavel-disc-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# No pregap: the .bin is exactly the tracks' PCM, one after another.
python3 "$root/tools/make_disc.py" disc --noise 11 \
  --lengths 13500,15750,11250,14250,16500,12000,15000,14250

# Wall-clock seconds and peak kB of one run, its output discarded: "S KB".
measure() {
  local start end
  rm -rf "$work/Music"
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  python3 -c "print('%.3f' % ($end - $start), $(tail -n 1 "$work/rss"))"
}
# Commands, not shell functions: /usr/bin/time runs them.
rip=(env SONAVEL_DISC_IMAGES="$work/disc.cue" "$cli" rip d --quiet)
encode=(lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian "$work/disc.bin" "$work/lame.mp3")

best() { python3 -c "import sys; r=[l.split() for l in sys.stdin]; print(*min(r, key=lambda x: float(x[0])))"; }
seq=$(for ((i = 0; i < runs; i++)); do measure "${rip[@]}" --jobs 1; done | best)
par=$(for ((i = 0; i < runs; i++)); do measure "${rip[@]}"; done | best)
ls "$work/Music/Unknown Artist/Unknown Album/Track No. 08.mp3" >/dev/null
lam=$(for ((i = 0; i < runs; i++)); do measure "${encode[@]}"; done | best)
# Context switches of one run: involuntary + voluntary.
switches() {
  rm -rf "$work/Music"
  /usr/bin/time -f '%c %w' -o "$work/switches" "$@" >/dev/null 2>&1
  tail -n 1 "$work/switches" | python3 -c "import sys; print(sum(int(x) for x in sys.stdin.read().split()))"
}
sw2=$(switches "${rip[@]}" --jobs 2)
sw1=$(switches "${rip[@]}" --jobs 1)

python3 - "$(nproc)" $seq $par $lam $sw2 $sw1 <<'PY'
import sys
cores = int(sys.argv[1])
# Each measure gave "seconds kB"; lame's kB is not reported.
seq_s, seq_kb, par_s, par_kb, lame_s, _ = (float(x) for x in sys.argv[2:8])
sw2, sw1 = int(sys.argv[8]), int(sys.argv[9])
def verdict(ok): return 'ok' if ok else 'OVER'
ratio = par_s / seq_s
print('disc of 8 tracks, 25 minutes, %d online processors' % cores)
print('wall time:  --jobs 1 %.2f s, default %.2f s, ratio %.3f (target <= 0.55 on two cores) %s'
      % (seq_s, par_s, ratio, verdict(ratio <= 0.55)))
print('peak RSS:   --jobs 1 %.1f MB, default %.1f MB, ratio %.2f (target < 2) %s'
      % (seq_kb / 1024, par_kb / 1024, par_kb / seq_kb, verdict(par_kb < 2 * seq_kb)))
print('vs lame:    --jobs 1 %.2f s, lame %.2f s, ratio %.3f (target <= 1.00) %s'
      % (seq_s, lame_s, seq_s / lame_s, verdict(seq_s / lame_s <= 1.00)))
print('switches:   --jobs 2 %d, --jobs 1 %d (target <= 4000 for --jobs 2) %s' % (sw2, sw1, verdict(sw2 <= 4000)))
PY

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
# Those rips read in burst mode (once). Then the secure read against burst,
# --jobs 2, with tests/accuraterip_server.py on 127.0.0.1: sectors asked of
# the drive (the JSON's sectors_asked) and wall-time ratios
#   5. a disc the database knows (an entry of the burst rip's checksums):
#      sectors <= 1.05 x the disc's, time <= 1.03 x burst
#   6. a disc it does not know: sectors 2 x the disc's plus the disputes (an
#      image has none and no cache), time <= 1.15 x burst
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
trap 'stop_server; rm -rf "$work"' EXIT
cd "$work"

# No pregap: the .bin is exactly the tracks' PCM, one after another.
# LENGTHS (frames, comma-separated) replaces the disc, for a quick look.
python3 "$root/tools/make_disc.py" disc --noise 11 \
  --lengths "${LENGTHS:-13500,15750,11250,14250,16500,12000,15000,14250}"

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
# The database is never asked in 1-4: a closed local port.
closed=$(python3 -c "import socket; s=socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])")
rip=(env SONAVEL_DISC_IMAGES="$work/disc.cue" SONAVEL_ACCURATERIP_SERVER="127.0.0.1:$closed" SONAVEL_READ_MODE=burst
     "$cli" rip d --quiet)
encode=(lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian "$work/disc.bin" "$work/lame.mp3")

best() { python3 -c "import sys; r=[l.split() for l in sys.stdin]; print(*min(r, key=lambda x: float(x[0])))"; }
seq=$(for ((i = 0; i < runs; i++)); do measure "${rip[@]}" --jobs 1; done | best)
par=$(for ((i = 0; i < runs; i++)); do measure "${rip[@]}"; done | best)
[ -n "${LENGTHS:-}" ] || ls "$work/Music/Unknown Artist/Unknown Album/Track No. 08.mp3" >/dev/null
lam=$(for ((i = 0; i < runs; i++)); do measure "${encode[@]}"; done | best)
# Context switches of one run: involuntary + voluntary.
switches() {
  rm -rf "$work/Music"
  /usr/bin/time -f '%c %w' -o "$work/switches" "$@" >/dev/null 2>&1
  tail -n 1 "$work/switches" | python3 -c "import sys; print(sum(int(x) for x in sys.stdin.read().split()))"
}
sw2=$(switches "${rip[@]}" --jobs 2)
sw1=$(switches "${rip[@]}" --jobs 1)

# 5 and 6: the database server over an empty folder, then over one with
# the disc's entry; each rip's JSON and time.
mkdir -p "$work/db-empty" "$work/db-known"
server_pid=
# Starts the server over folder $1 in the background; sets server_pid and port.
start_server() {
  rm -f "$work/port"
  python3 "$root/tests/accuraterip_server.py" --db "$1" --lifetime 3600 >"$work/port" &
  server_pid=$!
  until [ -s "$work/port" ]; do sleep 0.05; done
  port=$(head -n 1 "$work/port")
}
stop_server() { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }
# "seconds sectors" of one rip with --jobs 2 in read mode $1 against port $2; $3: where its JSON goes.
timed() {
  local start end
  rm -rf "$work/Music"
  start=$(date +%s.%N)
  env SONAVEL_DISC_IMAGES="$work/disc.cue" SONAVEL_ACCURATERIP_SERVER="127.0.0.1:$2" \
    "$cli" rip d --quiet --json --jobs 2 --read-mode "$1" >"$3"
  end=$(date +%s.%N)
  python3 -c "import json, sys; print('%.3f' % ($end - $start), sum(t['sectors_asked'] for t in json.load(open(sys.argv[1]))['tracks']))" "$3"
}
start_server "$work/db-empty"
unknown_burst=$(timed burst "$port" "$work/burst.json")
unknown_secure=$(timed secure "$port" "$work/secure.json")
stop_server
# The entry: the burst rip's v1 checksums, confidence 9, under the disc's identifiers from its log.
python3 - "$work/burst.json" "$work/Music/Unknown Artist/Unknown Album/Sonavel.log" "$work/db-known" <<'PY'
import json, os, re, struct, sys
tracks = json.load(open(sys.argv[1]))['tracks']
ident = re.search(r'AccurateRip id: (\d{3}-[0-9a-f]{8}-[0-9a-f]{8}-[0-9a-f]{8})', open(sys.argv[2]).read()).group(1)
entry = struct.pack('<BIII', len(tracks), *(int(x, 16) for x in ident.split('-')[1:]))
for t in tracks:
    entry += struct.pack('<BII', 9, int(t['accuraterip_v1'], 16), 0)
open(os.path.join(sys.argv[3], 'dBAR-%s.bin' % ident), 'wb').write(entry)
PY
start_server "$work/db-known"
known_burst=$(timed burst "$port" "$work/burst-known.json")
known_secure=$(timed secure "$port" "$work/secure-known.json")
stop_server
disc_sectors=$(python3 -c "import os; print(os.path.getsize('$work/disc.bin') // 2352)")

python3 - "$(nproc)" $seq $par $lam $sw2 $sw1 $disc_sectors $known_burst $known_secure $unknown_burst $unknown_secure <<'PY'
import sys
cores = int(sys.argv[1])
# Each measure gave "seconds kB"; lame's kB is not reported.
seq_s, seq_kb, par_s, par_kb, lame_s, _ = (float(x) for x in sys.argv[2:8])
sw2, sw1 = int(sys.argv[8]), int(sys.argv[9])
def verdict(ok): return 'ok' if ok else 'OVER'
ratio = par_s / seq_s
print('disc of %d frames, %.1f minutes, %d online processors' % (int(sys.argv[10]), int(sys.argv[10]) / 4500, cores))
print('wall time:  --jobs 1 %.2f s, default %.2f s, ratio %.3f (target <= 0.55 on two cores) %s'
      % (seq_s, par_s, ratio, verdict(ratio <= 0.55)))
print('peak RSS:   --jobs 1 %.1f MB, default %.1f MB, ratio %.2f (target < 2) %s'
      % (seq_kb / 1024, par_kb / 1024, par_kb / seq_kb, verdict(par_kb < 2 * seq_kb)))
print('vs lame:    --jobs 1 %.2f s, lame %.2f s, ratio %.3f (target <= 1.00) %s'
      % (seq_s, lame_s, seq_s / lame_s, verdict(seq_s / lame_s <= 1.00)))
print('switches:   --jobs 2 %d, --jobs 1 %d (target <= 4000 for --jobs 2) %s' % (sw2, sw1, verdict(sw2 <= 4000)))
disc = int(sys.argv[10])
kb_s, kb_n, ks_s, ks_n, ub_s, ub_n, us_s, us_n = (float(x) for x in sys.argv[11:19])
print('secure, known disc:   %d sectors = %.3f x the disc (target <= 1.05) %s; time %.2f s / burst %.2f s = %.3f '
      '(target <= 1.03) %s' % (ks_n, ks_n / disc, verdict(ks_n <= 1.05 * disc), ks_s, kb_s, ks_s / kb_s,
                               verdict(ks_s / kb_s <= 1.03)))
print('secure, unknown disc: %d sectors = %.3f x the disc (target 2 + disputes) %s; time %.2f s / burst %.2f s = %.3f '
      '(target <= 1.15) %s' % (us_n, us_n / disc, verdict(us_n >= 2 * disc), us_s, ub_s, us_s / ub_s,
                               verdict(us_s / ub_s <= 1.15)))
print('burst reads: %d and %d sectors' % (kb_n, ub_n))
PY

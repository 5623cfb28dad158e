#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cost of sonavel-cli rip --format flac, opus and mp3 against the flac,
# opusenc and lame command lines on the same PCM, as ratios.
#
#   bench/format_bench.sh [BUILD_DIR [BASE_BUILD_DIR]]      (default: build/)
#
# One 3-minute track (TRACK_SECONDS to change it) from a generated disc image (its .bin is exactly the
# track's PCM: 16-bit little-endian signed stereo at 44,100 Hz) is
#   - ripped by sonavel-cli rip --format flac (level 5) and encoded by flac -5;
#   - ripped by sonavel-cli rip --format opus (160 kbit/s) and encoded by
#     opusenc --bitrate 160;
#   - ripped by sonavel-cli rip --format mp3 and encoded by lame, both at
#     LAME's defaults.
# The rip reads, encodes, writes and tags; its verification goes to a closed
# local port, so no time is spent on the network. Each program is measured
# alone: no shell, folder or copy of the output is inside a measurement.
#
# 1. Time: each is run RUNS times (default 5), in turn; the fastest runs are
#    compared, by wall-clock time and by CPU time. Both depend on what else
#    the machine does.
# 2. Instructions: one run of each under valgrind --tool=callgrind. The count
#    does not depend on the machine's load (INSTRUCTIONS=0 leaves this out).
# 3. Copies: bytes that memcpy and memmove move during one FLAC rip, under
#    valgrind --tool=dhat --mode=copy, per byte of audio, by who asked for
#    them. Before the encoder: sonavel's own code, and libcdio reading the
#    image through the C library's stdio. Then the encoder and the rest.
#    Clearing (memset) is not a copy and is not counted.
# With BASE_BUILD_DIR, the rips of that build are measured as well, against
# the same reference runs: a before and after in one run. Its MP3 and Opus
# rips against ours then give the cost of a change such as decoding the
# encoded audio for ReplayGain (target: ours <= 1.10 x base).
# Targets: rip/flac <= 1.10, rip/opusenc <= 1.10 and rip/lame <= 1.05.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
base="${2:+$(cd "$2" && pwd)}"
runs="${RUNS:-5}"
instructions="${INSTRUCTIONS:-1}"
for tool in flac opusenc lame python3 /usr/bin/time valgrind; do
  command -v "$tool" >/dev/null || { echo "format_bench: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done
for dir in "$build" ${base:+"$base"}; do
  [ -x "$dir/cli/sonavel-cli" ] || { echo "format_bench: no $dir/cli/sonavel-cli; build first" >&2; exit 1; }
done

work="$(mktemp -d /tmp/sonavel-format-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$root/tools/make_disc.py" min3 --tracks 1 --seconds "${TRACK_SECONDS:-180}" >/dev/null
pcm="$work/min3.bin"
export SONAVEL_DISC_IMAGES="$work/min3.cue" SONAVEL_ACCURATERIP_SERVER=127.0.0.1:9

# The command line of one measured program, by name: ours_<format> (or
# base_<format> for BASE_BUILD_DIR) and ref_<format>. A rip writes below
# $work/<name>/Music/.
command_of() {
  local name="$1" cli
  case "$name" in
    ours_* | base_*)
      cli="$build/cli/sonavel-cli"
      [ "${name%%_*}" = base ] && cli="$base/cli/sonavel-cli"
      cmd=("$cli" rip d --format "${name#*_}" --overwrite --quiet --jobs 1 --dir "$work/$name")
      case "$name" in
        *_flac) cmd+=(--flac-level 5) ;;
        *_opus) cmd+=(--opus-bitrate 160) ;;
      esac
      ;;
    ref_flac)
      cmd=(flac -5 -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16
        --sample-rate=44100 -o "$work/ref.flac" "$pcm") ;;
    ref_opus)
      cmd=(opusenc --quiet --bitrate 160 --raw --raw-rate 44100 --raw-chan 2 --raw-bits 16
        --raw-endianness 0 "$pcm" "$work/ref.opus") ;;
    ref_mp3)
      cmd=(lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian "$pcm" "$work/ref.mp3") ;;
  esac
}

formats=(flac opus mp3)
names=()
for f in "${formats[@]}"; do names+=("ours_$f" ${base:+"base_$f"} "ref_$f"); done
for name in "${names[@]}"; do mkdir -p "$work/$name"; done

# Every run must succeed: a failed run is not a fast one.
run_or_fail() {
  "$@" >/dev/null 2>"$work/stderr" || { echo "format_bench: failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
}

# 1. Fastest wall and CPU (user + system) seconds of each, over `runs`
# rounds taken in turn.
: >"$work/times"
for ((i = 0; i < runs; i++)); do
  for name in "${names[@]}"; do
    command_of "$name"
    run_or_fail /usr/bin/time -f "$name %e %U %S" -a -o "$work/times" "${cmd[@]}"
  done
done
for f in "${formats[@]}"; do
  for out in "ours_$f/Music/Unknown Artist/Unknown Album/Track No. 01.$f" "ref.$f"; do
    [ -s "$work/$out" ] || { echo "format_bench: no $out" >&2; exit 1; }
  done
done

# 2. Instructions of one run of each.
: >"$work/instructions"
if [ "$instructions" != 0 ]; then
  for name in "${names[@]}"; do
    command_of "$name"
    run_or_fail valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$name" "${cmd[@]}"
    # Callgrind's file ends with "totals: <instructions>" (older ones: "summary:").
    echo "$name $(sed -n 's/^\(totals\|summary\): *\([0-9]*\).*/\2/p' "$work/callgrind.$name" | tail -1)" \
      >>"$work/instructions"
  done

  # 3. Copies during one FLAC rip of each build.
  for name in ours_flac ${base:+base_flac}; do
    command_of "$name"
    run_or_fail valgrind --tool=dhat --mode=copy --dhat-out-file="$work/dhat.$name" "${cmd[@]}"
  done
fi

python3 - "$work" "$(stat -c %s "$pcm")" "$runs" "${base:+1}" <<'PY'
import json, os, sys
work, audio_bytes, runs, have_base = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == '1'
formats = (('flac', 'FLAC level 5', 'flac -5', 1.10), ('opus', 'Opus 160 kbit/s', 'opusenc', 1.10),
           ('mp3', 'MP3 (defaults)', 'lame', 1.05))
builds = (('ours', 'rip'),) + ((('base', 'base rip'),) if have_base else ())

wall, cpu = {}, {}
for line in open(os.path.join(work, 'times')):
    name, e, u, s = line.split()[-4:]
    wall[name] = min(float(e), wall.get(name, float('inf')))
    cpu[name] = min(float(u) + float(s), cpu.get(name, float('inf')))
instructions = {}
for line in open(os.path.join(work, 'instructions')):
    name, count = line.split()
    instructions[name] = int(count)

def verdict(ratio, target):
    return 'ok' if ratio <= target else 'OVER'

print('Fastest of %s runs (wall and CPU time vary with the machine\'s load):' % runs)
for f, label, tool, target in formats:
    ref = 'ref_' + f
    for build, who in builds:
        ours = build + '_' + f
        for kind, t in (('wall', wall), ('cpu', cpu)):
            ratio = t[ours] / max(t[ref], 0.001)
            print('  %-16s %-4s sonavel-cli %-8s %7.3f s, %-7s %7.3f s, ratio %.3f (target <= %.2f) %s'
                  % (label + ':', kind, who, t[ours], tool, t[ref], ratio, target, verdict(ratio, target)))
if instructions:
    print('Instructions of one run (callgrind; independent of the load):')
    for f, label, tool, target in formats:
        ref = 'ref_' + f
        for build, who in builds:
            ours = build + '_' + f
            ratio = instructions[ours] / instructions[ref]
            print('  %-16s sonavel-cli %-8s %6.0f M, %-7s %6.0f M, ratio %.3f (target <= %.2f) %s'
                  % (label + ':', who, instructions[ours] / 1e6, tool, instructions[ref] / 1e6, ratio, target,
                     verdict(ratio, target)))
    if have_base:
        print('This build against the base build (instructions of one rip):')
        for f, label, tool, target in formats:
            if f == 'flac':
                continue
            ratio = instructions['ours_' + f] / instructions['base_' + f]
            print('  %-16s rip %6.0f M, base rip %6.0f M, ratio %.3f (target <= 1.10) %s'
                  % (label + ':', instructions['ours_' + f] / 1e6, instructions['base_' + f] / 1e6, ratio,
                     verdict(ratio, 1.10)))

    # dhat's copy profile: every program point ("pps") has the bytes copied
    # ("tb") and its stack, innermost first, as indexes ("fs") into the frame
    # table ("ftbl"). The first frame from sonavel or from a library other
    # than the C library's says who asked: the C library's stdio copies for
    # libcdio, which reads the image with fread.
    def asker(frames):
        for frame in frames:
            if 'sonavel::' in frame:
                return 'sonavel'
            if '/libcdio' in frame:
                return 'libcdio'
            if any(lib in frame for lib in ('/libFLAC', '/libopus', '/libmp3lame')):
                return 'encoder'
        return 'other'

    print('Bytes copied per byte of audio in one FLAC rip (memcpy and memmove, dhat):')
    for build, who in builds:
        profile = json.load(open(os.path.join(work, 'dhat.%s_flac' % build)))
        split = {'sonavel': 0, 'libcdio': 0, 'encoder': 0, 'other': 0}
        for pp in profile['pps']:
            split[asker(profile['ftbl'][i] for i in pp['fs'])] += pp['tb']
        per = {k: v / audio_bytes for k, v in split.items()}
        print('  sonavel-cli %-8s before the encoder %.2f (sonavel %.2f, libcdio %.2f); encoder %.2f, other %.2f'
              % (who, per['sonavel'] + per['libcdio'], per['sonavel'], per['libcdio'], per['encoder'],
                 per['other']))

sizes = [os.path.getsize(os.path.join(work, p)) for p in
         ('ours_flac/Music/Unknown Artist/Unknown Album/Track No. 01.flac', 'ref.flac')]
print('FLAC size: sonavel-cli rip %d bytes, flac -5 %d bytes' % tuple(sizes))
PY

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes a PNG screenshot of Sonavel, for a reviewer to look at. Starts the
# built program under its own Xvfb display (or on $DISPLAY when one is set)
# with sample disc images as its drives, sets up the scene, captures it and
# ends the program.
#
#   tools/screenshot.sh [--scene main|lookup|releases|entries|rip|summary|marked|prefs|welcome|about|close] [OUT.png] [IMAGE.cue ...]
#
# Scenes:
#   main    the main window as it starts (the default)
#   lookup  the main window after File > Query CD Info, answered by the test
#           CDDB server on 127.0.0.1 with an entry made for the first disc
#   releases the screen after File > Query CD Info when the test MusicBrainz
#           server on 127.0.0.1 knows two releases holding the first disc:
#           the table of releases to choose from
#   entries the same when the test CDDB server on 127.0.0.1 knows the first
#           disc under three categories: the table of CDDB entries
#   rip     the screen during File > Start Rip, with the progress dialog up;
#           the default disc then has two long tracks, so the rip lasts
#   summary the screen at the end of File > Start Rip of the first disc: the
#           closing message with the open-folder question
#   marked  the screen at the end of File > Start Rip of the first disc when
#           the test AccurateRip server on 127.0.0.1 holds its checksums with
#           track 2's off by one: the summary's warning naming track 2,
#           beside the list whose Result column marks its row meanwhile
#   prefs   the screen with Edit > Preferences... open
#   welcome the screen at a first start, with the page that asks once
#   about   the screen with Help > About Sonavel open
#   close   the screen after an artist is typed and Ctrl+Q is pressed: the
#           question before typed names are discarded
# OUT defaults to <build>/screenshot-<scene>.png; the images default to the
# sample discs "three" and "twelve" (made into <build>/samples when missing).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SONAVEL_BUILD_DIR:-$root/build}"
scene=main
if [ "${1:-}" = "--scene" ]; then
  scene="${2:?--scene needs main, lookup, releases, entries, rip, summary, marked, prefs, welcome, about or close}"
  shift 2
fi
case "$scene" in main|lookup|releases|entries|rip|summary|marked|prefs|welcome|about|close) ;; *) echo "screenshot: unknown scene '$scene'" >&2; exit 2 ;; esac
out="${1:-$build/screenshot-$scene.png}"
[ $# -gt 0 ] && shift

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --scene "$scene" "$out" "$@"
fi

program="$build/app/sonavel"
cli="$build/cli/sonavel-cli"
[ -x "$program" ] || { echo "screenshot: $program is not built" >&2; exit 1; }
samples="$build/samples"
[ -f "$samples/twelve.cue" ] || "$root/tools/make_samples.sh" "$samples" >/dev/null
if [ $# -gt 0 ]; then
  images="$(IFS=:; echo "$*")"
elif [ "$scene" = rip ]; then
  [ -f "$samples/long.cue" ] || python3 "$root/tools/make_disc.py" "$samples/long" --tracks 2 --seconds 600
  images="$samples/long.cue"
else
  images="$samples/three.cue:$samples/twelve.cue"
fi

scratch="$(mktemp -d)"
pid=""
server=""
cleanup() {
  for p in $pid $server; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# cddb_entry CATEGORY "ARTIST / ALBUM" YEAR GENRE: an entry for the first
# disc, under the identifier the program computes, in the test database.
cddb_entry() {
  local discid tracks i
  discid="$(SONAVEL_DISC_IMAGES="$images" "$cli" discid d | awk '$1 == "id" { print $2 }')"
  tracks="$(SONAVEL_DISC_IMAGES="$images" "$cli" toc d | awk 'NR > 1 && $1 != "lead-out"' | wc -l)"
  mkdir -p "$scratch/db/$1"
  {
    printf '# xmcd\n#\n# Track frame offsets:\n#\t150\n#\n# Disc length: 60 seconds\n#\n'
    printf '# Revision: 1\n# Submitted via: sonavel 1.0\n#\nDISCID=%s\n' "$discid"
    printf 'DTITLE=%s\nDYEAR=%s\nDGENRE=%s\n' "$2" "$3" "$4"
    names=(Overture "Forty Hertz Above" "A Quiet Fifth" "Harmonic Drift" "Beat Frequency" "Equal Temper"
           "Night Oscillator" "Phase Locked" "Square Dance" "Sawtooth Morning" "White Noise" Coda)
    for ((i = 0; i < tracks; i++)); do printf 'TTITLE%d=%s\n' "$i" "${names[i % 12]}"; done
    printf 'EXTD=\n'
    for ((i = 0; i < tracks; i++)); do printf 'EXTT%d=\n' "$i"; done
    printf 'PLAYORDER=\n'
  } > "$scratch/db/$1/$discid"
}

if [ "$scene" = lookup ] || [ "$scene" = entries ]; then
  cddb_entry rock "The Sine Wave Ensemble / Pure Tones" 2026 Electronic
  if [ "$scene" = entries ]; then
    cddb_entry jazz "The Sine Wave Ensemble / Pure Tones (Live)" 2025 Jazz
    cddb_entry classical "Sine Wave Quartet / Tones for Strings" 1998 Classical
  fi
  python3 "$root/tests/cddb_server.py" --db "$scratch/db" --port-file "$scratch/port" > /dev/null &
  server=$!
  for _ in $(seq 1 100); do [ -s "$scratch/port" ] && break; sleep 0.1; done
  export SONAVEL_CDDB_SERVER="127.0.0.1:$(cat "$scratch/port")"
fi

# The releases scene asks MusicBrainz (and its cover art archive) at the
# test server, where the first disc's identifier answers with two releases.
if [ "$scene" = releases ]; then
  mbid="$(SONAVEL_DISC_IMAGES="$images" "$cli" discid d --musicbrainz)"
  python3 "$root/tests/musicbrainz_server.py" --alias "$mbid=two-releases" > "$scratch/mbport" &
  server=$!
  for _ in $(seq 1 100); do [ -s "$scratch/mbport" ] && break; sleep 0.1; done
  export SONAVEL_METADATA=musicbrainz SONAVEL_MUSICBRAINZ_SERVER="http://127.0.0.1:$(head -n 1 "$scratch/mbport")"
  export SONAVEL_COVERART_SERVER="$SONAVEL_MUSICBRAINZ_SERVER"
fi

# AccurateRip is asked at a closed port of this machine, but in the marked
# scene at the test server, whose database holds the first disc's checksums
# (from a rip by the command line, which AccurateRip does not know yet) with
# track 2's off by one.
accuraterip=127.0.0.1:9
if [ "$scene" = marked ]; then
  mkdir -p "$scratch/ar" "$scratch/probe"
  python3 "$root/tests/accuraterip_server.py" --db "$scratch/ar" --log "$scratch/ar.log" --lifetime 600 \
    > "$scratch/arport" &
  server=$!
  for _ in $(seq 1 100); do [ -s "$scratch/arport" ] && break; sleep 0.1; done
  accuraterip="127.0.0.1:$(head -n 1 "$scratch/arport")"
  (cd "$scratch/probe" && HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" SONAVEL_READ_MODE=burst \
     SONAVEL_ACCURATERIP_SERVER="$accuraterip" SONAVEL_DISC_IMAGES="$images" \
     "$cli" rip d --json --music-dir "$scratch/probe/Music" > "$scratch/probe.json" || true)
  python3 - "$scratch/probe.json" "$scratch/ar.log" "$scratch/ar" <<'PY'
import json, re, struct, sys
rip = json.load(open(sys.argv[1]))
name = re.search(rb'(dBAR-(\d{3})-([0-9a-f]{8})-([0-9a-f]{8})-([0-9a-f]{8})\.bin)', open(sys.argv[2], 'rb').read())
count, ids = int(name.group(2)), [int(name.group(i), 16) for i in (3, 4, 5)]
sums = {t['number']: int(t['accuraterip_v1'], 16) for t in rip['tracks'] if t.get('accuraterip_v1')}
assert len(sums) == count, (sums, count)
block = struct.pack('<BIII', count, *ids)
for track in sorted(sums):
    block += struct.pack('<BII', 12, (sums[track] + (track == 2)) & 0xffffffff, 0)
open(sys.argv[3] + '/' + name.group(1).decode(), 'wb').write(block)
PY
fi

# Its own home, settings, music folder and working folder, so nothing of the
# user's changes.
mkdir -p "$scratch/home"
# The first-run page only in its own scene.
first_run=0
[ "$scene" = welcome ] && first_run=1
(cd "$scratch" && SONAVEL_FIRST_RUN="$first_run" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" SONAVEL_MUSIC_DIR="$scratch/Music" \
   SONAVEL_ACCURATERIP_SERVER="$accuraterip" SONAVEL_READ_OFFSET=0 SONAVEL_DISC_IMAGES="$images" exec "$program") &
pid=$!

window=""
for _ in $(seq 1 100); do
  window="$(xdotool search --onlyvisible --name '^Sonavel$' 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "screenshot: sonavel ended before showing its window" >&2; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { echo "screenshot: no window titled Sonavel appeared" >&2; exit 1; }
sleep 1  # let it finish painting

# A menu command, chosen from the keyboard by its mnemonics: the File
# menu's, or another menu's with a second argument.
file_menu() {
  xdotool windowfocus --sync "$window"
  xdotool key "alt+${2:-f}"
  sleep 0.3
  xdotool key "$1"
}

mkdir -p "$(dirname "$out")"
case "$scene" in
  main) import -window "$window" "$out" ;;
  lookup) file_menu q; sleep 1.5; import -window "$window" "$out" ;;
  rip) file_menu s; sleep 2.5; import -window root "$out" ;;
  prefs) file_menu p e; sleep 1.5; import -window root "$out" ;;
  welcome) import -window root "$out" ;;
  about) file_menu a h; sleep 1.5; import -window root "$out" ;;
  close)
    # An artist typed (Alt+A reaches the field), then Ctrl+Q: the question before typed names go.
    xdotool windowfocus --sync "$window"
    xdotool key alt+a
    xdotool type "Typed Artist"
    xdotool key ctrl+q
    sleep 1.5
    import -window root "$out" ;;
  releases|entries) file_menu q; sleep 2; import -window root "$out" ;;
  summary|marked)
    file_menu s
    summary=""
    for _ in $(seq 1 300); do
      summary="$(xdotool search --onlyvisible --name '^Sonavel$' 2>/dev/null | grep -v "^$window\$" | head -n 1 || true)"
      [ -n "$summary" ] && break
      sleep 0.1
    done
    sleep 0.5
    if [ "$scene" = marked ] && [ -n "$summary" ]; then
      # Both taken while the summary is up: the summary, then the window
      # with the list marking its rows, once the summary is moved off it;
      # side by side in the picture. Then Close (Escape).
      import -window "$summary" "$scratch/summary.png"
      eval "$(xdotool getwindowgeometry --shell "$window")"
      xdotool windowmove --sync "$summary" 0 $((Y + HEIGHT))
      sleep 0.5
      import -window "$window" "$scratch/window.png"
      convert "$scratch/window.png" -size 8x1 xc:'#202020' "$scratch/summary.png" \
        -background '#202020' -gravity north +append "$out"
      xdotool windowfocus --sync "$summary"
      xdotool key Escape
    else
      import -window root "$out"
    fi ;;
esac
echo "$out"

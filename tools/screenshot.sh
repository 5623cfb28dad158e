#!/usr/bin/env bash
# Takes a PNG screenshot of Sonavel's main window, for a reviewer to look at.
# Starts the built program under its own Xvfb display (or on $DISPLAY when
# one is set) with sample disc images as its drives, waits for the window,
# captures it and ends the program.
#
#   tools/screenshot.sh [OUT.png] [IMAGE.cue ...]
#
# OUT defaults to <build>/screenshot.png; the images default to the sample
# discs "three" and "twelve" (made into <build>/samples when missing).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SONAVEL_BUILD_DIR:-$root/build}"
out="${1:-$build/screenshot.png}"
[ $# -gt 0 ] && shift

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$out" "$@"
fi

program="$build/app/sonavel"
[ -x "$program" ] || { echo "screenshot: $program is not built" >&2; exit 1; }
if [ $# -gt 0 ]; then
  images="$(IFS=:; echo "$*")"
else
  [ -f "$build/samples/twelve.cue" ] || "$root/tools/make_samples.sh" "$build/samples" >/dev/null
  images="$build/samples/three.cue:$build/samples/twelve.cue"
fi

scratch="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Its own settings folder and working folder, so nothing of the user's changes.
(cd "$scratch" && XDG_CONFIG_HOME="$scratch/config" SONAVEL_DISC_IMAGES="$images" exec "$program") &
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
mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "$out"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is needed, builds, and starts Sonavel. When no real CD drive
# is present, it puts the bundled sample disc images in the drive list.
# Without a display (neither DISPLAY nor WAYLAND_DISPLAY) it shows the same
# work on the command line instead: the drives, the sample disc's table of
# contents and a rip of it into a temporary folder.
# SONAVEL_NO_SETUP=1 skips installing and building when the build is there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SONAVEL_BUILD_DIR:-$root/build}"
cli="$build/cli/sonavel-cli"
if [ "${SONAVEL_NO_SETUP:-}" != 1 ] || [ ! -x "$cli" ]; then
  "$root/tools/install-deps.sh"
  "$root/tools/build.sh"
fi
if [ -z "${SONAVEL_DISC_IMAGES:-}" ] && ! ls /dev/sr* /dev/cdrom >/dev/null 2>&1; then
  "$root/tools/make_samples.sh" "$root/samples" >/dev/null
  export SONAVEL_DISC_IMAGES="$root/samples/three.cue:$root/samples/twelve.cue"
  echo "No CD drive found: using the sample discs $SONAVEL_DISC_IMAGES"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: showing the command line, sonavel-cli, instead of the window."
  "$cli" drives
  "$cli" toc d
  out="$(mktemp -d "${TMPDIR:-/tmp}/sonavel-run-XXXXXX")"
  "$cli" rip d --dir "$out"
  echo "The ripped files are in $out:"
  (cd "$out" && find . -type f | sort | sed 's|^\./|  |')
  echo "Start the window with a display: bash tools/run.sh"
  exit 0
fi
if [ -x "$build/app/sonavel" ]; then
  exec "$build/app/sonavel" "$@"
fi
"$cli" drives
exec "$cli" toc d

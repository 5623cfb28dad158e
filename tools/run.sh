#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is needed, builds, and starts Sonavel. When no real CD drive
# is present, it puts the bundled sample disc images in the drive list.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SONAVEL_BUILD_DIR:-$root/build}"
"$root/tools/install-deps.sh"
"$root/tools/build.sh"
if [ -z "${SONAVEL_DISC_IMAGES:-}" ] && ! ls /dev/sr* /dev/cdrom >/dev/null 2>&1; then
  "$root/tools/make_samples.sh" "$root/samples" >/dev/null
  export SONAVEL_DISC_IMAGES="$root/samples/three.cue:$root/samples/twelve.cue"
  echo "No CD drive found: using the sample discs $SONAVEL_DISC_IMAGES"
fi
if [ -x "$build/app/sonavel" ]; then
  exec "$build/app/sonavel" "$@"
fi
"$build/cli/sonavel-cli" drives
exec "$build/cli/sonavel-cli" toc d

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every Debian package that building, running and testing Sonavel needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config
  libwxgtk3.2-dev libmp3lame-dev libid3-3.8.3-dev libcdio-dev
  libflac-dev libopusenc-dev libdeflate-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev
  # the window's accessible names, set on GTK's accessibility layer
  libgtk-3-dev
  # MusicBrainz: the disc ID and the reply's JSON; libcurl for the lookup's tests
  libdiscid-dev nlohmann-json3-dev libcurl4-openssl-dev
  # ReplayGain: loudness by EBU R 128, of MP3 and Opus files as they decode
  libebur128-dev libmpg123-dev libopus-dev
  # translations: the strings extracted and the catalogs compiled and checked
  gettext locales
  # the toolkit's own texts (stock buttons, the help window) in the user's language
  wx3.2-i18n
  # tests: independent decoder, tag reader, libcdio's own tools, a display, a system call tracer
  ffmpeg python3 python3-mutagen libcdio-utils flac opus-tools strace
  xvfb xauth xdotool imagemagick
  # tests: the accessibility bus and its Python client, to read what a screen reader hears
  at-spi2-core python3-pyatspi dbus
  # packages: cpack's dependency finder (dpkg-shlibdeps, file), the desktop's
  # validators, the manual page reader, Debian's package checker
  dpkg-dev file desktop-file-utils appstream man-db lintian
  # fuzzing, the check of the locking annotations, and benchmarks
  clang libclang-rt-14-dev lame time ccache valgrind
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The locales the tests speak in: German and French, UTF-8.
for wanted in de_DE.UTF-8 fr_FR.UTF-8; do
  if ! locale -a 2>/dev/null | grep -qix "${wanted/UTF-8/utf8}"; then
    $SUDO sed -i "s/^# *\(${wanted} UTF-8\)/\1/" /etc/locale.gen
    grep -qx "${wanted} UTF-8" /etc/locale.gen || echo "${wanted} UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    generate=1
  fi
done
if [ -n "${generate:-}" ]; then $SUDO locale-gen >/dev/null; fi

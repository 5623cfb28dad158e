#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is needed, builds with every warning an error, and runs every
# test; then builds the unit tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/, or $SONAVEL_ASAN_BUILD_DIR) and
# runs them there. GUI tests get their own virtual display when none is set.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SONAVEL_BUILD_DIR:-$root/build}"
asan="${SONAVEL_ASAN_BUILD_DIR:-$root/build-asan}"
"$root/tools/install-deps.sh"
"$root/tools/build.sh" -DSONAVEL_WERROR=ON

status=0
if [ -z "${DISPLAY:-}" ]; then
  (cd "$build" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j 2) || status=1
else
  (cd "$build" && ctest --output-on-failure -j 2) || status=1
fi

# The sanitizers abort at their first report, which fails the test. id3lib
# copies its own frames with a delete of another size than their new, inside
# the library (ID3_FrameImpl::operator=): that one check is off. Leaks that
# lie wholly inside a linked library are listed in tools/lsan.supp.
SONAVEL_BUILD_DIR="$asan" SONAVEL_BUILD_TARGET=unit_tests "$root/tools/build.sh" \
  -DCMAKE_BUILD_TYPE=Debug -DSONAVEL_SANITIZE=ON -DSONAVEL_BUILD_FUZZERS=OFF -DSONAVEL_WERROR=ON
(cd "$asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:new_delete_type_mismatch=0 \
  LSAN_OPTIONS="suppressions=$root/tools/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j 2 -L unit) || status=1
exit "$status"

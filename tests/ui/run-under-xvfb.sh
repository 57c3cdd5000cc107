#!/usr/bin/env bash
# Runs an interface test program on a real X server (Xvfb) instead of Qt's
# offscreen platform, so that its windows go through the X11 platform plugin
# and its screenshots show the windows as a desktop draws them.
#
#   run-under-xvfb.sh PROGRAM [ARGUMENTS...]
#
# Exit status: the program's own, 77 when Xvfb is not installed here.
set -euo pipefail
command -v xvfb-run >/dev/null || { echo "SKIPPED: xvfb-run is not installed (package xvfb)"; exit 77; }
export QT_QPA_PLATFORM=xcb
# A report folder gets its own file, beside the offscreen run's.
case "${GTEST_OUTPUT:-}" in
  xml:*/) export GTEST_OUTPUT="${GTEST_OUTPUT}$(basename "$1")-x11.xml" ;;
esac
exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -nolisten tcp" "$@"

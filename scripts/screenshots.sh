#!/usr/bin/env bash
# Renders every window of the desktop program (the main window on each page, each popup, each
# message box) to PNG under docs/screenshots/ (the German texts under docs/screenshots/de/), with
# the offscreen platform.
#   scripts/screenshots.sh [BUILD_FOLDER]     (default build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
cmake --build "$build" --target keldrin-screenshots keldrin-image-screenshots keldrin-disk-screenshots \
  keldrin-gui >/dev/null
export QT_QPA_PLATFORM=offscreen
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Own per-user folders, so the run touches no real configuration or scan logs.
XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_RUNTIME_DIR=$tmp/run \
  KELDRIN_CONFIG_DIR="$build/bin" "$build/bin/keldrin-screenshots" docs/screenshots
XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_RUNTIME_DIR=$tmp/run \
  KELDRIN_CONFIG_DIR="$build/bin" "$build/bin/keldrin-image-screenshots" "$PWD/docs/screenshots"
# The disk page over a fake device tree of its own.
XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_RUNTIME_DIR=$tmp/run \
  KELDRIN_CONFIG_DIR="$build/bin" "$build/bin/keldrin-disk-screenshots" "$PWD/docs/screenshots"
# The recovery window and the preview pane (documents made on the spot by ImageMagick,
# python-docx and LibreOffice).
cmake --build "$build" --target keldrin-recovery-screenshots >/dev/null
XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_RUNTIME_DIR=$tmp/run \
  KELDRIN_CONFIG_DIR="$(cd "$build/bin" && pwd)" "$build/bin/keldrin-recovery-screenshots" \
  "$PWD/docs/screenshots"

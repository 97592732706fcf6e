#!/usr/bin/env bash
# Builds kesplay's web page and plays it in headless Chromium, served from 127.0.0.1, against the
# native build given as $1 (default build/): the sim clock byte for byte, the real clock's sound
# and picture timing. Chromium is the one on PATH, or KES_CHROMIUM.
set -euo pipefail
cd "$(dirname "$0")/.."
native="${1:-build}"

KES_WEB_TESTS=1 tools/build_web.sh
browser="${KES_CHROMIUM:-chromium}"
if ! command -v "$browser" > /dev/null; then
  echo "test_web.sh: no $browser: install the chromium package or set KES_CHROMIUM" >&2
  exit 1
fi
# Node's WebSocket client is behind a flag before Node.js 22.
flags=()
node -e 'process.exit(typeof WebSocket === "undefined" ? 1 : 0)' || flags+=(--experimental-websocket)
KES_CHROMIUM="$browser" KES_WEB_DIR="${WEB_BUILD_DIR:-build-web}" KES_BUILD_DIR="$native" \
  node "${flags[@]}" --test tests/web/page_test.mjs

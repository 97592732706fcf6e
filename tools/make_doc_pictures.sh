#!/usr/bin/env bash
# Makes the pictures in docs/ from a recording of the demo movie, with kesshot:
#   docs/calibration-screen.png  the calibration screen, held by the keys until 5 s of machine time
#   docs/demo-frame.png          the frame on screen about 10 s into the 20 s demo (it starts just after 5 s)
# Both at twice the adapter's width and 4:3, as a monitor shows them (640x480).
#
#   tools/make_doc_pictures.sh [BUILD_DIR]     (default: build)
#
# Needs a finished build (kesplay, kesshot, kestova.dat) and the vgabios package for the font.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
for file in kesplay kesshot kestova.dat; do
  [ -e "$build/$file" ] || { echo "make_doc_pictures: $build/$file is missing: build first" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The sim clock makes the same recording every time. The movie is named relative to the working
# directory: on kesplay's DOS command line a leading "/" would start a switch. /q: the pictures
# need no sound.
(cd "$build" && KESPC_CLOCK=sim KESPC_DISPLAY=none KESPC_AUDIO=none KESPC_KEYS="n @5 Enter" \
   KESPC_RECORD="$work" ./kesplay /q kestova.dat > "$work/kesplay.log" 2>&1) || {
  cat "$work/kesplay.log" >&2
  echo "make_doc_pictures: kesplay failed" >&2
  exit 1
}

# kesplay turns blinking off: attribute bit 7 is a bright background.
"$build/kesshot" "$work/screen.bin" "$work/pictures" --at 4 --at 15 \
  --scale 2 --aspect --bright-backgrounds
cp "$work/pictures/at-4.png" docs/calibration-screen.png
cp "$work/pictures/at-15.png" docs/demo-frame.png
echo "make_doc_pictures: wrote docs/calibration-screen.png and docs/demo-frame.png"

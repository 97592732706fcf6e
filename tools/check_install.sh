#!/usr/bin/env bash
# Installs a build into a fresh prefix and tries the installed copy as a user would: the
# programs are there, each answers --help and --version and has its manual page, the installed
# demo plays to its end in the sim clock from another directory, and the installed kesexport makes
# a video of it with no ffmpeg program on its PATH.
#   tools/check_install.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: check_install.sh BUILD_DIR}" && pwd)"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

fail() {
  echo "check_install: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
cd "$prefix"

for program in kesplay kesmux kesexport kesshot kesview; do
  [ -x "bin/$program" ] || fail "bin/$program is not installed"
done
# Every program installed, the ones above and any other, answers both options and has its page.
for installed in bin/*; do
  program="$(basename "$installed")"
  [ -f "share/man/man1/$program.1" ] || fail "share/man/man1/$program.1 is not installed"
  version="$("bin/$program" --version)" || fail "$program --version failed"
  [[ "$version" =~ ^$program\ [0-9]+\.[0-9]+$ ]] || fail "$program --version said: $version"
  help="$("bin/$program" --help)" || fail "$program --help failed"
  grep -qi "^usage: *$program" <<<"$help" || fail "$program --help shows no usage: $help"
done
if command -v man >/dev/null; then
  page="$(MANWIDTH=100 man -l share/man/man1/kesplay.1 2>/dev/null)" || fail "man kesplay failed"
  grep -q "KESPC_CLOCK" <<<"$page" || fail "man kesplay does not show the settings"
fi

demo="$prefix/share/kesplay/kestova.dat"
[ -f "$demo" ] || fail "the demo movie is not installed"
played="$(cd / && KESPC_CLOCK=sim KESPC_DISPLAY=none KESPC_AUDIO=none KESPC_KEYS="n Enter" \
  "$prefix/bin/kesplay" "$demo")" || fail "the installed kesplay did not play the installed demo"
grep -q "Playback statistics" <<<"$played" || fail "the demo did not play to its end: $played"

# kesview plays the installed demo movie as it is, and a video it makes its movie of.
viewed="$(cd / && KESPC_CLOCK=sim KESPC_DISPLAY=none KESPC_AUDIO=none "$prefix/bin/kesview" "$demo")" ||
  fail "the installed kesview did not play the installed demo"
grep -q "Playback statistics" <<<"$viewed" || fail "kesview did not play the demo to its end: $viewed"
if command -v ffmpeg >/dev/null; then
  ffmpeg -loglevel error -f lavfi -i testsrc2=size=160x120:rate=10 -t 1 -pix_fmt yuv420p \
    "$prefix/clip.mkv" || fail "ffmpeg could not make a video to view"
  viewed="$(cd / && KESPC_CLOCK=sim KESPC_DISPLAY=none KESPC_AUDIO=none "$prefix/bin/kesview" \
    "$prefix/clip.mkv")" || fail "the installed kesview did not play a video"
  grep -q "Playback statistics" <<<"$viewed" || fail "kesview did not play a video to its end"
fi

mkdir "$prefix/nothing"
(cd / && PATH="$prefix/nothing" "$prefix/bin/kesexport" --quiet --fps 1 --scale 1 "$demo" \
  "$prefix/demo.mkv") >/dev/null || fail "the installed kesexport did not export the demo"
[ -s "$prefix/demo.mkv" ] || fail "the installed kesexport wrote no video"
echo "check_install: the installed copy works"

#!/usr/bin/env bash
# Installs the Debian packages the build needs (with sudo when not root) and builds everything,
# the demo movie build/kestova.dat included.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libsdl2-dev libpng-dev vgabios clang-format)
# kesconvert decodes, scales and resamples with FFmpeg's libraries.
packages+=(libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev)
# Used by tests that check the window display and the terminal display (in tmux, and in xterm
# for its palette; the screenshots are taken with Xlib), and that make the converter's test
# videos (kesexport itself needs no ffmpeg program: it links the libraries).
packages+=(xvfb ffmpeg tmux xterm)
# The fuzz build (fuzz/): clang with libFuzzer and the sanitizer runtimes, and the symbolizer
# for readable reports.
packages+=(clang-16 libclang-rt-16-dev llvm-16)
# Renders the installed manual pages in the check of the installed copy.
packages+=(man-db)
# The picture-quality harness (bench/picture_quality): the converters it compares, and the real
# videos it scores.
packages+=(chafa caca-utils opencv-doc)
# The terminal display bench (bench/term_display_bench) plays the demo movie in timg beside kesplay.
packages+=(timg)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

build_type="${BUILD_TYPE:-RelWithDebInfo}"
build_dir="${BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type" ${CMAKE_ARGS:-}
cmake --build "$build_dir" -j"$(nproc)"

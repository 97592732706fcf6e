#!/usr/bin/env bash
# Builds kesplay's web page into build-web/: kesplay.html with its script, worklet and the
# program in WebAssembly. Installs emscripten (and chromium, which the page's tests drive) with
# apt when they are missing, as tools/setup.sh installs the native build's packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(emscripten cmake vgabios)
[ "${KES_WEB_TESTS:-0}" = 1 ] && packages+=(chromium nodejs)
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

# Debian's emscripten finds its node modules there.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
out="${WEB_BUILD_DIR:-build-web}"
objects="$out/objects"
mkdir -p "$objects"
emcmake cmake -S web -B "$objects" -DCMAKE_BUILD_TYPE=Release > "$objects/configure.log" 2>&1 ||
  { cat "$objects/configure.log" >&2; exit 1; }
cmake --build "$objects" -j"${JOBS:-8}"
cp "$objects/kesplay.js" "$objects/kesplay.wasm" "$out/"
cp web/kesplay.html web/kesplay-page.js web/kesplay-worklet.js "$out/"
echo "The page: $out/kesplay.html (serve the folder, e.g. python3 -m http.server -d $out)"

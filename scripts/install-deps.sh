#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the tests need.
# Idempotent: when everything is present it only runs dpkg-query and exits.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libpulse-dev libasound2-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libmp3lame-dev libvorbis-dev libogg-dev libflac-dev libtwolame-dev
  libcurl4-openssl-dev
  libmicrohttpd-dev libsodium-dev chromium
  libgtest-dev libgmock-dev libbenchmark-dev
  pulseaudio pulseaudio-utils icecast2 ffmpeg xvfb python3
  hyperfine lame vorbis-tools flac twolame
  clang libclang-rt-14-dev clang-tidy
)

# The web pages' browser test drives Debian's Chromium through playwright-core
# (which downloads no browser of its own), kept outside the repository.
MIREL_NODE_DIR="${MIREL_NODE_DIR:-$HOME/.cache/mirel-node}"
install_playwright() {
  [ -d "$MIREL_NODE_DIR/node_modules/playwright-core" ] && return 0
  command -v npm >/dev/null || return 0
  mkdir -p "$MIREL_NODE_DIR"
  npm install --silent --no-audit --no-fund --prefix "$MIREL_NODE_DIR" playwright-core@1.66.0 ||
    echo "install-deps: playwright-core could not be installed; the browser test will be skipped" >&2
}

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  install_playwright
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# icecast2 asks whether to configure itself; the tests bring their own configuration.
echo "icecast2 icecast2/icecast-setup boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq || true
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_playwright

#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the tests need,
# and generates the locales the tests run under.
#   scripts/install-deps.sh                 packages and locales (`make run`)
#   scripts/install-deps.sh --browser-test  also the web pages' browser-test
#                                           tools (`make test` asks for them)
# Idempotent: when everything is present it only looks and exits.
set -euo pipefail

browser_test=0
for arg in "$@"; do
  case "$arg" in
    --browser-test) browser_test=1 ;;
    *) echo "usage: $0 [--browser-test]" >&2; exit 1 ;;
  esac
done

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libpulse-dev libasound2-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libmp3lame-dev libvorbis-dev libogg-dev libflac-dev libtwolame-dev
  libcurl4-openssl-dev curl # the library for the service and mails; the tool for tests against servers
  libmicrohttpd-dev libsodium-dev chromium
  libgtest-dev libgmock-dev libbenchmark-dev
  pulseaudio pulseaudio-utils icecast2 ffmpeg xvfb python3
  hyperfine lame vorbis-tools flac twolame tstools
  clang libclang-rt-14-dev clang-tidy
  locales
  systemd # systemd-analyze: the system units' test
  libsystemd-dev libebur128-dev # readiness and watchdog; loudness
  rclone # off-site copies
  python3-aiosmtpd prometheus # real peers for the alarm mails and the metrics
)

# Number texts must not follow the user's locale: tests run under these
# (a comma decimal separator, and the locale of our first users).
LOCALES=(tr_TR.UTF-8 de_DE.UTF-8)

# The web pages' browser test drives Debian's Chromium through playwright-core
# (which downloads no browser of its own), kept outside the repository; only
# the tests need it (--browser-test).
MIREL_NODE_DIR="${MIREL_NODE_DIR:-$HOME/.cache/mirel-node}"
install_playwright() {
  [ -d "$MIREL_NODE_DIR/node_modules/playwright-core" ] && return 0
  command -v npm >/dev/null || return 0
  mkdir -p "$MIREL_NODE_DIR"
  npm install --silent --no-audit --no-fund --prefix "$MIREL_NODE_DIR" playwright-core@1.66.0 ||
    echo "install-deps: playwright-core could not be installed; the browser test will be skipped" >&2
}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

# Listed in /etc/locale.gen (locale-gen rebuilds only what is listed there)
# and generated when `locale -a` does not show them yet.
install_locales() {
  local have wanted=() l
  have=$(locale -a 2>/dev/null || true)
  for l in "${LOCALES[@]}"; do
    # locale -a spells UTF-8 as utf8
    grep -qix "${l%%.*}.utf8" <<<"$have" || wanted+=("$l")
  done
  [ ${#wanted[@]} -eq 0 ] && return 0
  echo "install-deps: generating the locales ${wanted[*]}"
  for l in "${wanted[@]}"; do
    if grep -qE "^#? *${l//./\\.} UTF-8\$" /etc/locale.gen 2>/dev/null; then
      $SUDO sed -i -E "s/^# *(${l//./\\.} UTF-8)\$/\\1/" /etc/locale.gen
    else
      echo "$l UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
  done
  $SUDO locale-gen >/dev/null
}

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -ne 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # icecast2 asks whether to configure itself; the tests bring their own configuration.
  echo "icecast2 icecast2/icecast-setup boolean false" | $SUDO debconf-set-selections
  $SUDO apt-get update -qq || true
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
install_locales
if [ "$browser_test" -eq 1 ]; then
  install_playwright
fi

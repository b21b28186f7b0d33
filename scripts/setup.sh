#!/usr/bin/env bash
# Installs the Debian packages the build needs; quick when all are present.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libenet-dev
  libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
  # the test client writes the audio it receives in a Matroska file.
  libavformat-dev
  curl
  # ffprobe reads the streams the test client writes.
  ffmpeg
  # libavcodec's Debian build brings libx264, libx265, libsvtav1, libaom,
  # libdav1d and libopus; VAAPI goes through libavutil (libva comes with it).
  libpulse-dev pulseaudio pulseaudio-utils
  chromium-headless-shell
  # The simulated-LAN test: namespaces, loss on the link, delay and jitter.
  iproute2 nftables vde2
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

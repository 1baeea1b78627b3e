#!/usr/bin/env bash
# Installs everything the build, the tests, the benchmarks and the tools need, from Debian.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libomxil-bellagio-dev            # OpenMAX IL 1.1.2 headers only; the library is never linked
  clang libclang-rt-14-dev         # libFuzzer targets; the annotated build's shared UBSan runtime
  g++-arm-linux-gnueabihf qemu-user
  ffmpeg x264 libavcodec-dev libavformat-dev libavutil-dev
  time                             # GNU time: the decode command's peak memory (decode-memory.sh)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the simulated controller and the benchmarks'
# yardsticks need, and Wine's Winelib toolchain and runtime with a virtual X server for the PC side;
# only what is missing, without questions.
set -euo pipefail
packages=(cmake g++ ninja-build libgtest-dev libgmock-dev libbenchmark-dev libtirpc-dev
          rpcbind python3 tshark telnet libfftw3-dev tmux libmicrohttpd-dev curl chromium-headless-shell
          srecord python3-pyftpdlib tnftp iputils-ping iproute2 wine64 wine64-tools libwine-dev xvfb
          xauth imagemagick ghostscript)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

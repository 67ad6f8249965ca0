#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the simulated controller and the benchmarks'
# yardsticks need; only what is missing, without questions.
set -euo pipefail
packages=(cmake g++ ninja-build libgtest-dev libgmock-dev libbenchmark-dev libtirpc-dev
          rpcbind python3 tshark telnet libfftw3-dev tmux libmicrohttpd-dev curl chromium-headless-shell)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Builds and starts the simulated controller with its shell on this console and its network
# services on loopback. Extra arguments go to the controller (see `controller --help`).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-packages.sh
# Configure only a folder that has never been configured: a configure costs some twenty seconds,
# and the build below configures again by itself when a CMake file has changed. A folder
# configured before (by tools/test.sh or a plain `cmake`) keeps its generator and options.
if [ ! -f build/CMakeCache.txt ] ||
   { [ ! -f build/build.ninja ] && [ ! -f build/Makefile ]; }; then
  generatorOption=(-G Ninja)
  if [ -f build/CMakeCache.txt ]; then generatorOption=(); fi
  echo "run.sh: configuring the build folder build/ . . ."
  cmake -S . -B build "${generatorOption[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
echo "run.sh: building the controller . . ."
# fpview, the front panel's viewer, comes with it: it is run from a second terminal.
cmake --build build -j "$(nproc)" --target controller fpview
exec build/controller/controller "$@"

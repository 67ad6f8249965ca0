#!/usr/bin/env bash
# Builds and starts the simulated controller with its shell on this console and its network
# services on loopback. Extra arguments go to the controller (see `controller --help`).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-packages.sh
# A new build folder uses Ninja; one configured before (by tools/test.sh or a plain `cmake`) keeps
# its generator.
generatorOption=(-G Ninja)
if [ -f build/CMakeCache.txt ]; then generatorOption=(); fi
cmake -S . -B build "${generatorOption[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target controller
exec build/controller/controller "$@"

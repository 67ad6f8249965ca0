#!/usr/bin/env bash
# Builds everything and runs every test. Usage: tools/test.sh [build-folder] [extra cmake options]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-packages.sh
build=${1:-build}
shift || true
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

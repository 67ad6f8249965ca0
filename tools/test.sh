#!/usr/bin/env bash
# Builds everything and runs every test.
# Usage: tools/test.sh [build-folder] [extra cmake options]
# A new build folder uses Ninja; INSTR_GENERATOR=default leaves the choice to CMake (Unix Makefiles
# here), any other value names the generator. A folder configured before keeps its generator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-packages.sh
build=${1:-build}
shift || true
generator=${INSTR_GENERATOR:-Ninja}
generatorOption=()
if [ "$generator" != default ] && [ ! -f "$build/CMakeCache.txt" ]; then
  generatorOption=(-G "$generator")
fi
cmake -S . -B "$build" "${generatorOption[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build" -j "$(nproc)"
# The cases run one process each, busy on the simulated board: one per core. INSTR_TEST_JOBS
# sets another count.
ctest --test-dir "$build" --output-on-failure -j "${INSTR_TEST_JOBS:-$(nproc)}"

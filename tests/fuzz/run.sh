#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (FUZZ_SECONDS,
# 60 by default) under the address and undefined-behaviour checks. Fails on any crash, leak,
# hang or check report.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v clang++ >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends clang
fi
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DINSTR_FUZZ=ON -DINSTR_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_parser
corpus="$build/corpus-parser"
mkdir -p "$corpus"
"$build/tests/fuzz/fuzz_parser" -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$corpus" tests/fuzz/seeds/parser

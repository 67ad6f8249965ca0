#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them under the address and undefined-behaviour
# checks, all at once, each for FUZZ_SECONDS (60 by default), so the run takes FUZZ_SECONDS however
# many targets there are. Each target starts from its seeds in tests/fuzz/seeds/<target>/ and its
# corpus of earlier runs in the build folder. Fails on any crash, leak, hang, over-allocation or
# check report, and then shows that target's report and the input that caused it.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v clang++ >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends clang
fi
build=build-fuzz
seconds="${FUZZ_SECONDS:-60}"
targets=(parser lan_rpc shell telnet packet_print rpc_stream commands data_bus instrument settings
         nv_stores fpga_image module_image boot_line http_form web_access_rule srec_line zarn_core)
# Options of single targets. The LAN records are never allowed a block over 1 MB: the largest a
# record may make is its 256 KB data field. A telnet session runs through real sockets and tasks.
# The command target runs a whole firmware with its device models: its lines wait on board time
# (the virtual clock), its start alone takes more memory than most targets use in all, and its
# tasks keep working between inputs with memory and files of their own, which the check for
# leaks after each input would take for the input's.
declare -A options=(
  [lan_rpc]="-malloc_limit_mb=1"
  [telnet]="-timeout=30"
  [rpc_stream]="-malloc_limit_mb=64"
  [commands]="-timeout=60 -rss_limit_mb=1536 -detect_leaks=0"
)
# All targets run at once: each is held to 768 MB unless its options say otherwise, and the
# address checker's quarantine of freed blocks is kept small, so that the whole run stays within
# a few gigabytes.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=32}"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DINSTR_FUZZ=ON -DINSTR_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"
declare -A pids
for target in "${targets[@]}"; do
  corpus="$build/corpus-$target"
  artifacts="$build/artifacts-$target"
  mkdir -p "$corpus" "$artifacts"
  # shellcheck disable=SC2086  # the options are words
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=768 \
    ${options[$target]:-} -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "tests/fuzz/seeds/$target" >"$build/fuzz-$target.log" 2>&1 &
  pids[$target]=$!
done
failed=()
for target in "${targets[@]}"; do
  if wait "${pids[$target]}"; then
    echo "fuzz_$target: $(grep -m1 'stat::number_of_executed_units' "$build/fuzz-$target.log" |
      awk '{print $2}') inputs, no finding"
  else
    failed+=("$target")
  fi
done
for target in "${failed[@]}"; do
  echo "==== fuzz_$target failed; its report ($build/fuzz-$target.log):"
  grep -v -E '^#[0-9]+ ' "$build/fuzz-$target.log" | tail -n 80
  ls "$build/artifacts-$target"
done
[ ${#failed[@]} -eq 0 ]

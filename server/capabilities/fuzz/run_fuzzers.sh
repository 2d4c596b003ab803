#!/usr/bin/env bash
# Builds the two libFuzzer targets with clang and runs each for a while.
# Usage: server/capabilities/fuzz/run_fuzzers.sh [seconds per target, default 120]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
here="$root/server/capabilities"
seconds=${1:-120}
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQP_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "${QP_JOBS:-2}" --target attribute_file_fuzzer ppd_file_fuzzer
fuzz="$build/server/capabilities/fuzz"
# New inputs go to the first directory; the fixtures are only seeds.
mkdir -p "$build/corpus/attrs" "$build/corpus/ppd"
cd "$build"
"$fuzz/attribute_file_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -dict="$here/fuzz/attribute_file.dict" \
  "$build/corpus/attrs" "$here/tests/fixtures/attrs" "$here/tests/fixtures/attrs/included"
# libcups' own PPD reader leaks on repeated keywords; leak checks after
# every input would slow this to a crawl, so they run once over the corpus.
export LSAN_OPTIONS="suppressions=$here/fuzz/lsan_suppressions.txt"
"$fuzz/ppd_file_fuzzer" -max_total_time="$seconds" -max_len=16384 -timeout=10 -detect_leaks=0 \
  "$build/corpus/ppd" "$here/tests/fixtures/ppd"
"$fuzz/ppd_file_fuzzer" -runs=0 "$build/corpus/ppd"

#!/usr/bin/env bash
# Builds the code-signature fuzz target with clang and runs it for a while,
# seeded with a real signed component and a real property list.
# Usage: platform/fuzz/run_fuzzer.sh [seconds, default 120]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-120}
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQP_FUZZ=ON \
  -DQP_WINDOWS_TOOLS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "${QP_JOBS:-2}" --target code_signature_fuzzer quillpost-codesign \
  code_signature_fixture
seeds="$build/corpus/code-signature-seeds"
corpus="$build/corpus/code-signature"
mkdir -p "$seeds" "$corpus"
pki="$build/test-pki/team"
strip -o "$seeds/signed" "$build/platform/tests/code_signature_fixture"
"$build/platform/tools/quillpost-codesign" --key "$pki/key.pem" --cert "$pki/cert.pem" \
  --chain "$pki/chain.pem" --identifier fuzz "$seeds/signed"
objcopy -O binary --only-section=__info_plist "$build/platform/tests/code_signature_fixture" \
  "$seeds/plist"
printf '%s' 'anchor apple generic and certificate leaf[subject.OU] = "X" and identifier "y"' \
  >"$seeds/requirement"
# New inputs go to the first directory; the seeds are only read.
"$build/platform/fuzz/code_signature_fuzzer" -max_total_time="$seconds" -max_len=65536 \
  -timeout=10 -artifact_prefix="$build/" "$corpus" "$seeds"

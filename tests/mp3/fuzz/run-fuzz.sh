#!/bin/sh
# Builds the MP3 fuzz target with clang (libFuzzer, ASan, UBSan) and runs it on the committed
# corpus. Usage: tests/mp3/fuzz/run-fuzz.sh [seconds] [extra libFuzzer options...]
# New inputs go to a scratch corpus folder; the committed corpus is only read.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${KELVANE_FUZZ_DIR:-/tmp/kelvane-mp3-fuzz}
seconds=${1:-60}
[ $# -gt 0 ] && shift
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "$here/mp3_fuzz.cpp" "$root"/audio/mp3/mp3_header.cpp "$root"/audio/mp3/mp3_layer3.cpp \
  "$root"/audio/mp3/mp3_stream.cpp "$root"/audio/mp3/mp3_tables.cpp \
  "$root"/audio/mp3/mp3_table_data.cpp -o "$out/mp3_fuzz"
"$out/mp3_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=10 "$@" "$out/corpus" "$here/corpus"

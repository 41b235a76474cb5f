#!/bin/bash
# Rate-converter speed on a shared machine: runs the converter benchmarks ROUNDS times,
# alternating ours and the reference resamplers in every round, and prints the median
# real-time factor of each.
#   bench/audio/rate_speed_medians.sh BUILD_DIR [ROUNDS] [FILTER]
set -euo pipefail
build=${1:?build directory (configured with -DKELVANE_BENCH=ON)}
rounds=${2:-7}
filter=${3:-'BM_Kelvane|BM_soxr|BM_libsamplerate'}
bench="$build/bench/audio/bench_audio"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((i = 0; i < rounds; i++)); do
  "$bench" --benchmark_filter="$filter" --benchmark_min_time=0.2 2>/dev/null |
    awk '/^BM_/ { for (f = 1; f <= NF; f++) if ($f ~ /^x_realtime=/) {
           v = substr($f, 12); k = 1
           if (v ~ /k\/s$/) k = 1000
           sub(/k?\/s$/, "", v); print $1, v * k } }' >>"$out"
done
echo "median x_realtime of $rounds rounds (one core, stereo):"
sort -k1,1 -k2,2n "$out" | awk '
  { name[NR] = $1; val[NR] = $2 }
  END {
    i = 1
    while (i <= NR) {
      j = i; while (j + 1 <= NR && name[j + 1] == name[i]) j++
      n = j - i + 1; m = (n % 2) ? val[i + (n - 1) / 2] : (val[i + n / 2 - 1] + val[i + n / 2]) / 2
      printf "  %-45s %8.0f  (min %.0f, max %.0f)\n", name[i], m, val[i], val[j]
      i = j + 1
    }
  }'

#!/usr/bin/env bash
# The benchmark table: builds a Release kelvane-tool, makes the inputs in a temporary folder,
# runs our program and its peers side by side as whole processes (median of 5 runs, peak
# memory of each child from getrusage) and prints one table of medians and ratios with the
# goal beside each row and whether it is met.
#
# usage: bench/run-all.sh [--runs N] [--keep]
#   --runs N  runs per measurement (default 5)
#   --keep    keep the inputs (the temporary folder's path is printed)
#
# Environment: KELVANE_BENCH_TMP  the folder in which the temporary folder is made (default:
#   TMPDIR or /tmp when it is a disk with room, else build-bench/ in the project); the images
#   are written there too, so it is "the same disk" of the data-image goals.
#   KELVANE_BENCH_BUILD  the Release build folder (default build-bench).
#
# It needs about 7 GB free and 15-20 minutes on a 2-core machine. Run it alone: on a shared
# machine, under the build lock (flock /tmp/kelvane-cpu.lock bench/run-all.sh); it takes no
# lock itself.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVANE_BENCH_BUILD:-$root/build-bench}
needed_kb=$((7 * 1024 * 1024))

# The peers, installed when missing (Debian package names).
missing=()
for pair in genisoimage:genisoimage xorriso:xorriso mpg123:mpg123 ffmpeg:ffmpeg sox:sox \
            lame:lame python3:python3 cp:coreutils /usr/bin/time:time strace:strace; do
  command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  apt-get install -y "${missing[@]}" >/dev/null
fi

# A disk with room; a tmpfs would measure memory, not the disk.
pick_base() {
  local base
  for base in "${KELVANE_BENCH_TMP:-}" "${TMPDIR:-/tmp}" "$build"; do
    [ -n "$base" ] || continue
    mkdir -p "$base"
    [ "$(stat -f -c %T "$base")" = tmpfs ] && continue
    (($(df -Pk "$base" | awk 'NR == 2 { print $4 }') >= needed_kb)) || continue
    echo "$base"
    return
  done
  echo "no folder with $((needed_kb / 1024 / 1024)) GB free on a disk; set KELVANE_BENCH_TMP" >&2
  exit 2
}
base=$(pick_base)

echo "building the Release kelvane-tool in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" kelvane-tool >/dev/null

work=$(mktemp -d "$base/kelvane-bench.XXXXXX")
keep=0
for arg in "$@"; do [ "$arg" = --keep ] && keep=1; done
cleanup() { ((keep)) && echo "inputs kept in $work" >&2 || rm -rf "$work"; }
trap cleanup EXIT

python3 "$root/bench/run_all.py" --tool "$build/tool/kelvane-tool" --work "$work" \
  --scripts "$root/bench" "$@"

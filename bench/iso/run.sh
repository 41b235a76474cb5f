#!/usr/bin/env bash
# Image-writing benchmark: kelvane-tool iso against xorriso and genisoimage on the same
# generated tree (about 2,000 files, about 600 MB, on the same disk), runs alternating.
# Prints the median wall times, our time as a ratio of the faster peer, and our peak memory
# on that tree and on trees of 1/8 and 2x the data (same file count), which shows that memory
# does not grow with the data size.
#
# usage: bench/iso/run.sh [KELVANE_TOOL] [WORK_FOLDER] [RUNS]
#   KELVANE_TOOL  default: build/tool/kelvane-tool
#   WORK_FOLDER   default: build/bench-iso (needs about 3 GB free)
#   RUNS          default: 7
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
tool=$(realpath "${1:-$root/build/tool/kelvane-tool}")
work=${2:-$root/build/bench-iso}
runs=${3:-7}

for program in xorriso genisoimage python3 /usr/bin/time; do
  command -v "$program" >/dev/null || { echo "missing: $program" >&2; exit 2; }
done
[ -x "$tool" ] || { echo "not built: $tool" >&2; exit 2; }
mkdir -p "$work"
cd "$work"

# tree-N: 2,000 files in 20 folders, sizes uniform in 0..600000 bytes times N/8 (seeded).
make_tree() {
  local name=$1 eighths=$2
  [ -f "$name/.done" ] && return
  rm -rf "$name"
  python3 - "$name" "$eighths" <<'PY'
import os, random, sys
root, eighths = sys.argv[1], int(sys.argv[2])
rng = random.Random(20240611)
block = os.urandom(1 << 20)
total = 0
for d in range(20):
    folder = os.path.join(root, "folder %02d" % d)
    os.makedirs(folder)
    for f in range(100):
        size = rng.randint(0, 600000) * eighths // 8
        with open(os.path.join(folder, "file %04d.bin" % f), "wb") as out:
            left = size
            while left:
                n = min(left, len(block))
                start = rng.randint(0, len(block) - n)
                out.write(block[start:start + n])
                left -= n
        total += size
open(os.path.join(root, ".done"), "w").close()
print("%s: 2000 files, %.0f MB" % (root, total / 1e6), file=sys.stderr)
PY
}
make_tree tree 8
make_tree tree-small 1
make_tree tree-large 16

# One timed run: prints "seconds peak_kilobytes".
timed() {
  local output=$1; shift
  rm -f "$output"
  /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null 2>&1
  cat time.txt
  rm -f "$output"
}

ours() { timed ours.iso "$tool" iso ours.iso "$1"; }
xorr() { timed xorriso.iso xorriso -as mkisofs -J -quiet -o xorriso.iso "$1"; }
geni() { timed genisoimage.iso genisoimage -J -quiet -o genisoimage.iso "$1"; }

# Warm the page cache so every program reads the tree from memory alike.
ours tree >/dev/null; xorr tree >/dev/null; geni tree >/dev/null

: > results.txt
for ((run = 0; run < runs; run++)); do
  # Rotate the order so no program always runs first or last.
  case $((run % 3)) in
    0) order="ours xorr geni" ;;
    1) order="xorr geni ours" ;;
    2) order="geni ours xorr" ;;
  esac
  for program in $order; do
    echo "$program $($program tree)" >> results.txt
  done
done
echo "small $(ours tree-small)" >> results.txt
echo "large $(ours tree-large)" >> results.txt

python3 - results.txt <<'PY'
import statistics, sys
times, peaks = {}, {}
for line in open(sys.argv[1]):
    name, seconds, kb = line.split()
    times.setdefault(name, []).append(float(seconds))
    peaks.setdefault(name, []).append(int(kb))
median = {k: statistics.median(v) for k, v in times.items()}
for k, label in (("ours", "kelvane-tool iso"), ("xorr", "xorriso -as mkisofs -J"),
                 ("geni", "genisoimage -J")):
    print("%-24s median %.3f s over %d runs, peak %.1f MB" %
          (label, median[k], len(times[k]), max(peaks[k]) / 1024))
faster = min(median["xorr"], median["geni"])
print("ratio ours / faster peer: %.2f (goal <= 0.80)" % (median["ours"] / faster))
print("ratio ours / xorriso: %.2f, ours / genisoimage: %.2f" %
      (median["ours"] / median["xorr"], median["ours"] / median["geni"]))
print("our peak memory: %.1f MB (75 MB of data), %.1f MB (600 MB), %.1f MB (1.2 GB); goal < 32 MB"
      % (max(peaks["small"]) / 1024, max(peaks["ours"]) / 1024, max(peaks["large"]) / 1024))
PY

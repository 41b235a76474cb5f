#!/usr/bin/env python3
"""Makes a tree of small files for the image-writing benchmark.

usage: make_small_tree.py ROOT FILES

FILES files of 1-8 KB in three levels of folders (10 x 10 x 10 leaf folders, the files spread
evenly over them), with names of several kinds (short ones that fit 8.3, long ones whose
short names clash, non-ASCII ones) and modification times spread over ten years. Seeded, so
the same FILES always gives the same tree. Writes ROOT.done beside it when complete.
"""
import os
import random
import sys

root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261213)
block = bytes(rng.getrandbits(8) for _ in range(1 << 16))
kinds = (
    lambda n: "IMG_%04d.JPG" % n,
    lambda n: "report %d final version.txt" % n,
    lambda n: "Ünïcödé notes %d.md" % n,
    lambda n: "data-%06d.bin" % n,
)
leaves = [os.path.join(root, "level %d" % a, "sub%d" % b, "leaf %02d" % c)
          for a in range(10) for b in range(10) for c in range(10)]
base_time = 1_500_000_000
for index, folder in enumerate(leaves):
    os.makedirs(folder, exist_ok=True)
    share = count // len(leaves) + (1 if index < count % len(leaves) else 0)
    for n in range(share):
        name = kinds[n % len(kinds)](n)
        size = rng.randint(1024, 8192)
        start = rng.randint(0, len(block) - size)
        path = os.path.join(folder, name)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.write(fd, block[start:start + size])
        os.close(fd)
        stamp = base_time + rng.randint(0, 315_000_000)
        os.utime(path, (stamp, stamp))
open(root + ".done", "w").close()

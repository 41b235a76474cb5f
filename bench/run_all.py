#!/usr/bin/env python3
"""The measurements of bench/run-all.sh: makes the inputs, runs kelvane-tool and its peers as
whole processes, and prints one table of medians and ratios with the goals.

Every timed run is one process started here; its wall time is taken around it and its peak
memory (maximum resident set) comes from /usr/bin/time (the child's getrusage). Each
measurement runs RUNS times, the programs of a row in rotating order, and reports the medians.
The inputs are read once before the timing (an untimed run), so every program reads them from
the page cache alike; outputs go to the work folder (the same disk as the inputs) and are
removed before every run.
"""
import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time

KIB = 1024
WORK = "."  # the work folder, set by main


def log(text):
    print(text, file=sys.stderr, flush=True)


def run_once(command, env=None):
    """Runs command to its end: (wall seconds, peak resident KB, exit status). The peak comes
    from /usr/bin/time, a small program of its own: a child forked from this Python process
    would count Python's own pages as its peak."""
    report = os.path.join(WORK, "time.txt")
    start = time.monotonic()
    status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env).returncode
    wall = time.monotonic() - start
    with open(report) as f:
        peak = int(f.read().split()[-1])
    os.unlink(report)
    return wall, peak, status


def remove(*paths):
    for path in paths:
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.unlink(path)


class Result:
    def __init__(self, walls, peaks, statuses):
        self.wall = statistics.median(walls)
        self.peak_kb = statistics.median(peaks)
        self.statuses = statuses


def measure(programs, runs, env=None):
    """programs: {name: (command, output)}; each run of a program removes its output first.
    The order rotates from run to run. Returns {name: Result}."""
    names = list(programs)
    walls = {n: [] for n in names}
    peaks = {n: [] for n in names}
    statuses = {n: [] for n in names}
    for run in range(runs):
        for i in range(len(names)):
            name = names[(run + i) % len(names)]
            command, output = programs[name]
            remove(output)
            wall, peak, status = run_once(command, env)
            remove(output)
            walls[name].append(wall)
            peaks[name].append(peak)
            statuses[name].append(status)
    return {n: Result(walls[n], peaks[n], statuses[n]) for n in names}


def make_large_tree(root, eighths):
    """2,000 files in 20 folders, sizes uniform in 0..600000 bytes times eighths/8 (seeded)."""
    import random
    rng = random.Random(20240611)
    block = os.urandom(1 << 20)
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


def tree_bytes(root):
    total = 0
    for folder, _, files in os.walk(root):
        total += sum(os.path.getsize(os.path.join(folder, f)) for f in files)
    return total


class Table:
    def __init__(self):
        self.rows = []

    def add(self, what, ours, peer, ratio, goal, met):
        self.rows.append((what, ours, peer, ratio, goal,
                          "" if met is None else ("met" if met else "MISSED")))

    def print(self, out):
        head = ("measurement", "ours", "peer", "ratio", "goal", "")
        widths = [max(len(str(r[i])) for r in self.rows + [head]) for i in range(6)]
        line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
        print(line(head), file=out)
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|", file=out)
        for r in self.rows:
            print(line(r), file=out)


def seconds(value):
    return "%.3f s" % value


def megabytes(kb):
    return "%.1f MB" % (kb / KIB)


def iso_rows(table, tool, work, runs, name, tree, files, floor=False):
    """Our image of tree against genisoimage -J -r and xorriso -as mkisofs -J -r."""
    out = lambda p: os.path.join(work, p)
    programs = {
        "ours": ([tool, "iso", out("ours.iso"), tree], out("ours.iso")),
        "genisoimage": (["genisoimage", "-J", "-r", "-quiet", "-o", out("geni.iso"), tree],
                        out("geni.iso")),
        "xorriso": (["xorriso", "-as", "mkisofs", "-J", "-r", "-quiet", "-o", out("xorr.iso"),
                     tree], out("xorr.iso")),
    }
    # Warm-up: the tree into the page cache (our run reads every file and every folder).
    log("  warm-up")
    run_once(programs["ours"][0])
    log("  timing ours, genisoimage, xorriso (%d runs each)" % runs)
    res = measure(programs, runs)
    ours, geni, xorr = res["ours"], res["genisoimage"], res["xorriso"]
    if any(ours.statuses):
        raise SystemExit("kelvane-tool iso failed on %s: %s" % (tree, ours.statuses))
    goal = 0.7 if floor else 0.8
    table.add("image, %s: time vs genisoimage -J -r" % name, seconds(ours.wall),
              seconds(geni.wall), "%.2f" % (ours.wall / geni.wall), "<= %.2f" % goal,
              ours.wall / geni.wall <= goal)
    table.add("image, %s: time vs xorriso -J -r" % name, seconds(ours.wall), seconds(xorr.wall),
              "%.2f" % (ours.wall / xorr.wall), "-", None)
    table.add("image, %s: peak memory vs genisoimage" % name, megabytes(ours.peak_kb),
              megabytes(geni.peak_kb), "%.2f" % (ours.peak_kb / geni.peak_kb), "<= 0.50",
              ours.peak_kb / geni.peak_kb <= 0.5)
    table.add("image, %s: peak memory vs xorriso" % name, megabytes(ours.peak_kb),
              megabytes(xorr.peak_kb), "%.2f" % (ours.peak_kb / xorr.peak_kb), "-", None)
    if floor:
        # The floor: one file of the image's size copied on the same disk.
        run_once([tool, "iso", out("image.iso"), tree])
        log("  timing the floor (cp of the image)")
        cp = measure({"cp": (["cp", out("image.iso"), out("copy.iso")], out("copy.iso"))},
                     runs)["cp"]
        remove(out("image.iso"))
        table.add("image, %s: time vs cp of the image" % name, seconds(ours.wall),
                  seconds(cp.wall), "%.2f" % (ours.wall / cp.wall), "<= 1.25",
                  ours.wall / cp.wall <= 1.25)
    return ours


def count_input_reads(tool, work, mp3):
    """read() calls on the input file's descriptor during one decode (strace)."""
    trace = os.path.join(work, "strace.txt")
    wav = os.path.join(work, "strace.wav")
    subprocess.run(["strace", "-f", "-e", "trace=openat,read,close", "-o", trace, tool,
                    "decode", mp3, wav], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=False)
    reads = 0
    fds = set()
    name = os.path.basename(mp3)
    for line in open(trace, errors="replace"):
        m = re.search(r'openat\(.*"([^"]*)".*\) = (\d+)', line)
        if m and os.path.basename(m.group(1)) == name:
            fds.add(m.group(2))
            continue
        m = re.search(r"read\((\d+),", line)
        if m and m.group(1) in fds:
            reads += 1
        m = re.search(r"close\((\d+)\)", line)
        if m:
            fds.discard(m.group(1))
    remove(trace, wav)
    return reads


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--scripts", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    tool, work, runs = os.path.realpath(args.tool), args.work, args.runs
    global WORK
    WORK = work
    started = time.monotonic()
    table = Table()
    path = lambda p: os.path.join(work, p)

    # ---- data images --------------------------------------------------------------------
    log("making the 2,000-file trees (600 MB and 75 MB)")
    make_large_tree(path("tree-600"), 8)
    make_large_tree(path("tree-75"), 1)
    mb = tree_bytes(path("tree-600")) / 1e6
    log("image of 2,000 files, %.0f MB" % mb)
    big = iso_rows(table, tool, work, runs, "2,000 files %.0f MB" % mb, path("tree-600"), 2000,
                   floor=True)
    small_data = measure({"ours": ([tool, "iso", path("ours.iso"), path("tree-75")],
                                   path("ours.iso"))}, runs)["ours"]
    per_file = {}
    peaks = {}
    for files in (20000, 50000, 200000):
        tree = path("small-%d" % files)
        log("making {:,} small files".format(files))
        subprocess.run([sys.executable, os.path.join(args.scripts, "iso", "make_small_tree.py"),
                        tree, str(files)], check=True)
        log("image of {:,} small files".format(files))
        ours = iso_rows(table, tool, work, runs, "{:,} small files".format(files), tree, files)
        per_file[files] = ours.wall / files
        peaks[files] = ours.peak_kb
        remove(tree, tree + ".done")
    growth = per_file[200000] / per_file[20000]
    table.add("image: time per file, 200,000 vs 20,000 files",
              "%.1f us" % (per_file[200000] * 1e6), "%.1f us" % (per_file[20000] * 1e6),
              "%.2f" % growth, "<= 1.20", growth <= 1.2)
    bytes_per_file = (peaks[200000] - peaks[20000]) * KIB / 180000
    table.add("image: peak memory per file (200,000 - 20,000 files)", "%.0f B" % bytes_per_file,
              "-", "-", "<= 400 B", bytes_per_file <= 400)
    size_growth = (big.peak_kb - small_data.peak_kb) * KIB
    table.add("image: peak memory, 2,000 files of 600 MB vs of 75 MB",
              megabytes(big.peak_kb), megabytes(small_data.peak_kb),
              "%+.0f KB" % (size_growth / KIB), "<= +256 KB", size_growth <= 256 * KIB)
    remove(path("tree-600"), path("tree-75"))

    # ---- MP3 to WAV -----------------------------------------------------------------------
    log("making the MP3 files (5 minutes of stereo 44.1 kHz: sweep, tone, pink noise)")
    signal = path("signal.wav")
    # The three parts one after the other: sweep, tone, noise.
    parts = []
    for i, kind in enumerate((["sine", "20-20000"], ["sine", "440"], ["pinknoise"])):
        part = path("part%d.wav" % i)
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", part, "synth", "100"]
                       + kind + ["gain", "-3"], check=True, stderr=subprocess.DEVNULL)
        parts.append(part)
    subprocess.run(["sox"] + parts + [signal], check=True)
    remove(*parts)
    encodings = {"128 kbit/s": ["-b", "128"], "320 kbit/s": ["-b", "320"], "VBR": ["-V", "2"]}
    for label, options in encodings.items():
        mp3 = path("music-%s.mp3" % label.split()[0].replace("/", ""))
        subprocess.run(["lame", "--quiet"] + options + [signal, mp3], check=True)
        log("decoding %s (%s)" % (os.path.basename(mp3), label))
        programs = {
            "ours": ([tool, "decode", mp3, path("ours.wav")], path("ours.wav")),
            "mpg123": (["mpg123", "-q", "-w", path("mpg123.wav"), mp3], path("mpg123.wav")),
            "ffmpeg": (["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", mp3,
                        path("ffmpeg.wav")], path("ffmpeg.wav")),
        }
        run_once(programs["ours"][0])  # warm-up
        res = measure(programs, runs)
        ours, mpg, ff = res["ours"], res["mpg123"], res["ffmpeg"]
        if any(ours.statuses):
            raise SystemExit("kelvane-tool decode failed: %s" % ours.statuses)
        table.add("MP3 to WAV, %s: time vs mpg123" % label, seconds(ours.wall),
                  seconds(mpg.wall), "%.2f" % (ours.wall / mpg.wall), "<= 0.75",
                  ours.wall / mpg.wall <= 0.75)
        table.add("MP3 to WAV, %s: time vs ffmpeg" % label, seconds(ours.wall), seconds(ff.wall),
                  "%.2f" % (ours.wall / ff.wall), "-", None)
        if shutil.which("strace"):
            reads = count_input_reads(tool, work, mp3)
            blocks = -(-os.path.getsize(mp3) // (64 * KIB))
            table.add("MP3 to WAV, %s: read() calls on the input" % label, str(reads),
                      "%d x 64 KiB" % blocks, "%.2f" % (reads / blocks), "<= 1.00",
                      reads <= blocks)
        remove(mp3)
    remove(signal)

    # ---- audio CD from 48 kHz MP3 into the virtual recorder --------------------------------
    log("making 48 kHz MP3 tracks")
    drives = path("drives.txt")
    burned = path("burned")
    os.makedirs(burned)
    with open(drives, "w") as f:
        f.write("[drive]\nname = Bench\ndisc = blank-cdr\ncapacity = 80min\n"
                "not_ready_polls = 0\ndisc_name = bench\noutput = %s\n" % burned)
    env = dict(os.environ, KELVANE_VIRTUAL_DRIVES=drives, KELVANE_CONFIG_DIR=path("config"))
    os.makedirs(path("config"))

    def make_track(name, seconds_long):
        wav, mp3 = path(name + ".wav"), path(name + ".mp3")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth",
                        str(seconds_long), "pinknoise", "tremolo", "3", "40", "gain", "-3"],
                       check=True, stderr=subprocess.DEVNULL)
        subprocess.run(["lame", "--quiet", "-b", "192", wav, mp3], check=True)
        remove(wav)
        return mp3

    tracks = 16
    track_seconds = 74 * 60 / tracks  # 277.5 s
    long_track = make_track("long", track_seconds)
    short_track = make_track("short", 30)
    burn = lambda files: ([tool, "burn-audio", "--drive", "0"] + files, burned)

    def burn_result(files):
        res = measure({"ours": burn(files)}, runs, env)["ours"]
        os.makedirs(burned, exist_ok=True)
        return res

    log("burning 74 minutes (%d tracks of %.1f s, 48 kHz MP3)" % (tracks, track_seconds))
    # One burn outside the timing checks that the whole disc arrives.
    run_once(burn([long_track] * tracks)[0], env)
    saved = [os.path.join(burned, f) for f in os.listdir(burned)]
    image_bytes = sum(os.path.getsize(f) for f in saved)
    expected = tracks * track_seconds * 44100 * 4
    if image_bytes < expected * 0.99:
        raise SystemExit("the audio burn saved %d bytes, expected about %d" %
                         (image_bytes, expected))
    remove(burned)
    os.makedirs(burned)
    full = burn_result([long_track] * tracks)
    factor = 74 * 60 / full.wall
    table.add("audio CD, 74 min of 48 kHz MP3 into the virtual recorder: real-time factor",
              "%.0fx" % factor, seconds(full.wall), "-", ">= 300x", factor >= 300)
    two = burn_result([long_track] * 2)
    two_short = burn_result([short_track] * 2)
    per_track = (full.peak_kb - two.peak_kb) / (tracks - 2)
    table.add("audio burn: peak memory per track (16 - 2 tracks)", "%.0f KB" % per_track,
              "-", "-", "<= 256 KB", per_track <= 256)
    length_growth = two.peak_kb - two_short.peak_kb
    table.add("audio burn: peak memory, 2 tracks of 277 s vs of 30 s", megabytes(two.peak_kb),
              megabytes(two_short.peak_kb), "%+.0f KB" % length_growth, "<= +256 KB",
              length_growth <= 256)

    # ---- the table -----------------------------------------------------------------------
    minutes = (time.monotonic() - started) / 60
    print("Kelvane benchmark: %s, %d cores, %s; median of %d runs; %.0f minutes" %
          (platform.node(), os.cpu_count(), platform.platform(), runs, minutes))
    table.print(sys.stdout)


if __name__ == "__main__":
    main()

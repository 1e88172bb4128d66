#!/usr/bin/env python3
"""Peak memory of `sfx build` on a tree larger than its memory bound, from
the folder and from a ZIP file of it, with one, two and four
compressing threads, and spread over 1.44 MB disks (--span) with two; and
the build time with --jobs 1 against --jobs 2 on the real tree
of bench_compress.py.

The generated tree (about 200 MiB) mixes text, which deflates well, with
random bytes, which do not: one file of 80 MiB (text and random halves),
24 files of 2 to 7 MiB and 3,000 small files. The ZIP file of it is made
by `zip -q -r -1`. Each build is timed once under /usr/bin/time, which
reports the peak resident set size.

Usage: bench_memory.py [--sfx out/sfx] [--stub out/sfxstub32.exe]
                       [--level 9] [--work DIR] [--real-tree]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_compress  # noqa: E402  (the real tree and the timing)

MIB = 1 << 20


def text_block(rng, size):
    words = [b"alpha", b"beta", b"gamma", b"delta", b"node", b"event", b"value", b"error"]
    lines = []
    total = 0
    while total < size:
        line = b" ".join(rng.choice(words) for _ in range(rng.randint(3, 12))) + \
            b" %d\n" % rng.randint(0, 99999)
        lines.append(line)
        total += len(line)
    return b"".join(lines)[:size]


def write_mixed(path, rng, size):
    """Half text, half random, in 1 MiB pieces."""
    with open(path, "wb") as f:
        text = text_block(rng, MIB)
        for piece in range(size // MIB):
            f.write(text if piece % 2 == 0 else rng.randbytes(MIB))


def make_tree(folder):
    if os.path.isdir(folder):
        return
    rng = random.Random(64)
    partial = folder + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(os.path.join(partial, "big"))
    write_mixed(os.path.join(partial, "big", "huge.dat"), rng, 80 * MIB)
    for i in range(24):
        size = rng.randint(2 * MIB, 7 * MIB)
        data = text_block(rng, size) if i % 3 else rng.randbytes(size)
        with open(os.path.join(partial, "big", "part%02d.bin" % i), "wb") as f:
            f.write(data)
    for i in range(3000):
        sub = os.path.join(partial, "small", "d%02d" % (i % 40))
        os.makedirs(sub, exist_ok=True)
        size = rng.randint(100, 24000)
        with open(os.path.join(sub, "f%04d.txt" % i), "wb") as f:
            f.write(text_block(rng, size) if i % 4 else rng.randbytes(size))
    os.rename(partial, folder)


def tree_bytes(folder):
    return sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(folder)
               for n in names)


def build(args, source, output, jobs, cwd=None, extra=()):
    """(seconds, peak RSS in KiB) of one `sfx build`."""
    command = [args.sfx, "build", "-q", "--stub", args.stub, "--level", str(args.level),
               "--jobs", str(jobs), "-o", output, source] + list(extra)
    return bench_compress.run_timed(command, cwd, output)


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--sfx", default=os.path.join(top, "out", "sfx"))
    parser.add_argument("--stub", default=os.path.join(top, "out", "sfxstub32.exe"))
    parser.add_argument("--level", type=int, default=9)
    parser.add_argument("--work", default=None, help="keep the trees here between runs")
    parser.add_argument("--real-tree", action="store_true",
                        help="also time --jobs 1 against --jobs 2 on bench_compress.py's tree")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="sfx-bench-memory-")
    tree = os.path.join(work, "generated")
    make_tree(tree)
    zipped = os.path.join(work, "generated.zip")
    if not os.path.exists(zipped):
        subprocess.run(["zip", "-q", "-r", "-1", zipped, "."], cwd=tree, check=True)
    output = os.path.join(work, "out.exe")
    print(f"generated tree: {tree_bytes(tree) / MIB:.0f} MiB; its zip: "
          f"{os.path.getsize(zipped) / MIB:.0f} MiB; --level {args.level}")
    for what, source in (("folder", tree), ("zip file", zipped)):
        for jobs in (1, 2, 4):
            seconds, rss = build(args, source, output, jobs)
            print(f"  {what:8s} --jobs {jobs}: peak RSS {rss / 1024:5.1f} MiB, "
                  f"{seconds:6.1f} s, {os.path.getsize(output) / MIB:.0f} MiB written")
    disks = os.path.join(work, "disks")
    for what, source in (("folder", tree), ("zip file", zipped)):
        shutil.rmtree(disks, ignore_errors=True)
        os.makedirs(disks)
        program = os.path.join(disks, "SETUP.EXE")
        seconds, rss = build(args, source, program, 2, extra=["--span", "1.44M"])
        written = tree_bytes(disks)
        count = sum(1 for name in os.listdir(disks) if name.startswith("disk"))
        print(f"  {what:8s} --span 1.44M --jobs 2: peak RSS {rss / 1024:5.1f} MiB, "
              f"{seconds:6.1f} s, {written / MIB:.0f} MiB written on {count} disks")
    if args.real_tree:
        real = os.path.join(work, "tree")
        bench_compress.copy_tree(real)
        print(f"real tree: {tree_bytes(real) / 1e6:.0f} MB")
        for jobs in (1, 2):
            # terminfo's N/ and n/ would be one folder on Windows: left out
            seconds, rss = build(args, ".", output, jobs, cwd=real,
                                 extra=["--exclude", "terminfo"])
            print(f"  --jobs {jobs}: {seconds:6.1f} s, peak RSS {rss / 1024:5.1f} MiB")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Archive size and build time of `sfx build` from a folder, against
`zip -9 -r` and `7z a -tzip -mx=9` on the same folder.

The tree is the many-small-files tree of bench_extract.py (every 10th
plain file of at most 1.5 MiB under /usr/bin, include, lib and share, the
first 13,000), copied into a folder once (--work keeps it between runs).
Every tool packs that folder from inside it, so names and folder entries
match. What is compared is the archive inside the self-extractor: its
bytes from the first local header to the end of the end record (the
stub and settings strings are not the archive).

Each round times every tool once, in an order that rotates from round to
round; the report gives the sizes, each tool's median time and the ratios
to zip -9 (size and time), and the peak RSS of each `sfx build`.

Usage: bench_compress.py [--sfx out/sfx] [--stub out/sfxstub32.exe]
                         [--rounds 3] [--levels 6,9] [--jobs N] [--work DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_extract  # noqa: E402  (the tree's selection)

END_RECORD_SIZE = 22


def copy_tree(folder):
    """The small tree of bench_extract.py, copied with its dates."""
    if os.path.isdir(folder):
        return
    files = bench_extract.pick_small(list(bench_extract.sorted_files()))
    partial = folder + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    spelling = {}  # each path and folder in lower case -> as first taken
    for relative, _ in files:
        # Paths that differ only in case (terminfo's N/ and n/) would be one
        # on Windows, and sfx build refuses them: the tree keeps the first
        # spelling, so that every tool packs the same files.
        parts = relative.split("/")
        prefixes = ["/".join(parts[:i + 1]) for i in range(len(parts))]
        if any(spelling.get(p.lower(), p) != p for p in prefixes):
            continue
        if relative.lower() in spelling:
            continue
        for p in prefixes:
            spelling.setdefault(p.lower(), p)
        target = os.path.join(partial, relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join("/", relative), target)
    os.rename(partial, folder)


def archive_bytes_in_sfx(sfx, exe):
    """From archiveStart to the end of the end record, as `sfx info` says."""
    fields = {}
    for line in subprocess.run([sfx, "info", exe], capture_output=True, text=True).stdout.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0] in ("archiveStart", "endRecordOffset"):
            fields[parts[0]] = int(parts[1], 16)
    return fields["endRecordOffset"] + END_RECORD_SIZE - fields["archiveStart"]


def run_timed(command, cwd, output):
    if os.path.exists(output):
        os.remove(output)
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(f"{command[0]} failed: {done.stderr}")
    return elapsed, int(done.stderr.strip().splitlines()[-1])


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--sfx", default=os.path.join(top, "out", "sfx"))
    parser.add_argument("--stub", default=os.path.join(top, "out", "sfxstub32.exe"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--levels", default="9", help="sfx build levels, comma-separated")
    parser.add_argument("--jobs", type=int, default=0, help="sfx build --jobs (0: its default)")
    parser.add_argument("--work", default=None, help="keep the tree here between runs")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="sfx-bench-compress-")
    tree = os.path.join(work, "tree")
    copy_tree(tree)
    count = sum(len(names) for _, _, names in os.walk(tree))
    total = sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(tree) for n in names)
    print(f"tree: {count} files, {total / 1e6:.1f} MB")

    outputs = {"zip -9 -r": os.path.join(work, "zip9.zip"),
               "7z a -tzip -mx=9": os.path.join(work, "7z9.zip")}
    tools = {"zip -9 -r": ["zip", "-q", "-X", "-9", "-r", outputs["zip -9 -r"], "."],
             "7z a -tzip -mx=9": ["7z", "a", "-tzip", "-mx=9", "-bd", outputs["7z a -tzip -mx=9"], "."]}
    for level in args.levels.split(","):
        name = f"sfx build --level {level}"
        outputs[name] = os.path.join(work, f"sfx{level}.exe")
        tools[name] = [args.sfx, "build", "--stub", args.stub, "--level", level,
                       "-o", outputs[name], "."]
        if args.jobs:
            tools[name] += ["--jobs", str(args.jobs)]
    names = list(tools)
    times = {name: [] for name in names}
    memory = {name: 0 for name in names}
    for round_number in range(args.rounds):
        order = names[round_number % len(names):] + names[:round_number % len(names)]
        for name in order:
            elapsed, rss = run_timed(tools[name], tree, outputs[name])
            times[name].append(elapsed)
            memory[name] = max(memory[name], rss)
    sizes = {name: (archive_bytes_in_sfx(args.sfx, path) if name.startswith("sfx") else
                    os.path.getsize(path)) for name, path in outputs.items()}
    base_size, base_time = sizes["zip -9 -r"], statistics.median(times["zip -9 -r"])
    print(f"{args.rounds} rounds; sizes of the archive, median times, ratios to zip -9 -r")
    for name in names:
        median = statistics.median(times[name])
        print(f"  {name:22s} {sizes[name]:>11,} B  x{sizes[name] / base_size:.4f}   "
              f"{median:7.2f} s  x{median / base_time:.2f}   peak RSS {memory[name] / 1024:.0f} MiB")
    seven = sizes["7z a -tzip -mx=9"]
    for name in names:
        if name.startswith("sfx"):
            print(f"  {name} against 7z: x{sizes[name] / seven:.4f}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Extraction speed and memory of `sfx extract` against unzip, 7z and
Python's zipfile.

Speed: a deterministic mixed archive of about 200 MB, built with `zip` from
files of this machine under /usr (binaries and texts taken in turn from
several folders, each in sorted order), made into a self-extractor with
`sfx build`. Each round extracts it once with every tool into a fresh
folder (the order rotating from round to round); the report gives each
tool's median time and the median of the per-round ratios to sfx.

Memory: the peak RSS of `sfx extract` for an archive of 10 entries and for
one of 65,000 small entries; the walker never reads the central directory,
so the two should be the same. (65,000, not more: beyond 65,535 entries a
ZIP needs Zip64 end records, which `sfx build` refuses and the stub's
walker does not know.)

Usage: bench_extract.py [--sfx out/sfx] [--stub out/sfxstub32.exe]
                        [--rounds 5] [--megabytes 200] [--work DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

SOURCE_ROOTS = ["/usr/bin", "/usr/include", "/usr/lib", "/usr/share"]
MAX_FILE = 16 << 20   # leave out single huge files: the mix is the point
MANY_ENTRIES = 65000
MAX_NAME = 150        # entry names well inside the stub's path limit
RESERVED = {"con", "prn", "aux", "nul"} | {f"{p}{d}" for p in ("com", "lpt") for d in range(1, 10)}


def name_is_plain(relative):
    """Names every tool extracts the same way: no ':', no odd levels."""
    if len(relative) > MAX_NAME or ":" in relative or "\\" in relative:
        return False
    for level in relative.split("/"):
        if not level or level[-1] in ". " or level.split(".")[0].lower() in RESERVED:
            return False
        if any(ord(c) < 32 or ord(c) > 126 for c in level):
            return False
    return True


def sorted_files(root):
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            relative = os.path.relpath(path, "/")
            if name_is_plain(relative) and os.access(path, os.R_OK):
                size = os.path.getsize(path)
                if 0 < size <= MAX_FILE:
                    yield relative, size


def pick_files(megabytes):
    """Round-robin over the source folders until the total is reached."""
    streams = [sorted_files(r) for r in SOURCE_ROOTS if os.path.isdir(r)]
    chosen, total, goal = [], 0, megabytes << 20
    while streams and total < goal:
        for s in list(streams):
            item = next(s, None)
            if item is None:
                streams.remove(s)
                continue
            chosen.append(item[0])
            total += item[1]
            if total >= goal:
                break
    return chosen, total


def build_mixed(work, sfx, stub, megabytes):
    archive = os.path.join(work, "mixed.zip")
    exe = os.path.join(work, "mixed.exe")
    if not os.path.exists(exe):
        files, total = pick_files(megabytes)
        listing = os.path.join(work, "files.txt")
        with open(listing, "w") as f:
            f.write("\n".join(files) + "\n")
        subprocess.run(f"zip -q -X {archive} -@ < {listing}", shell=True, cwd="/", check=True)
        subprocess.run([sfx, "build", archive, "-o", exe, "--stub", stub], check=True,
                       stdout=subprocess.DEVNULL)
        print(f"mixed archive: {len(files)} files, {total / 1e6:.1f} MB, "
              f"zip {os.path.getsize(archive) / 1e6:.1f} MB")
    return archive, exe


def build_many(work, sfx, stub, count, size):
    exe = os.path.join(work, f"many-{count}.exe")
    if not os.path.exists(exe):
        archive = os.path.join(work, f"many-{count}.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(count):
                z.writestr(f"d{i // 1000:03d}/f{i:06d}.txt", (f"entry {i}\n" * (size // 10 + 1))[:size])
        subprocess.run([sfx, "build", archive, "-o", exe, "--stub", stub], check=True,
                       stdout=subprocess.DEVNULL)
    return exe


def timed(command, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    shutil.rmtree(out, ignore_errors=True)
    return elapsed


def peak_rss_kb(command):
    """Peak RSS of COMMAND in KiB, measured by GNU time. (Linux keeps a
    process's high-water mark across fork and exec, so a child started from
    this script would report at least this script's own size.)"""
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{command[0]} failed: {done.returncode}")
    return int(done.stderr.strip().splitlines()[-1])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    top = os.path.dirname(here)
    parser = argparse.ArgumentParser()
    parser.add_argument("--sfx", default=os.path.join(top, "out", "sfx"))
    parser.add_argument("--stub", default=os.path.join(top, "out", "sfxstub32.exe"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--megabytes", type=int, default=200)
    parser.add_argument("--work", default=None, help="keep archives here between runs")
    parser.add_argument("--skip-memory", action="store_true")
    parser.add_argument("--skip-speed", action="store_true")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="sfx-bench-")
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, "out")
    try:
        if not args.skip_speed:
            compare_speed(work, args, out)
        if not args.skip_memory:
            few = build_many(work, args.sfx, args.stub, 10, 1 << 20)
            many = build_many(work, args.sfx, args.stub, MANY_ENTRIES, 40)
            # The self-extractor is itself a zip, so unzip reads the same file.
            print("\npeak RSS                  sfx extract    unzip -qo")
            for label, exe_path in (("10 entries of 1 MiB", few),
                                    (f"{MANY_ENTRIES:,} small entries", many)):
                figures = []
                for command in ([args.sfx, "extract", exe_path, "-d", out, "--overwrite"],
                                ["unzip", "-qo", exe_path, "-d", out]):
                    shutil.rmtree(out, ignore_errors=True)
                    figures.append(peak_rss_kb(command) / 1024)
                    shutil.rmtree(out, ignore_errors=True)
                print(f"  {label:24s} {figures[0]:7.1f} MiB  {figures[1]:7.1f} MiB")
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


def compare_speed(work, args, out):
    archive, exe = build_mixed(work, args.sfx, args.stub, args.megabytes)
    tools = {
        "sfx extract": [args.sfx, "extract", exe, "-d", out, "--overwrite"],
        "unzip -qo": ["unzip", "-qo", archive, "-d", out],
        "7z x": ["7z", "x", "-y", "-bd", "-o" + out, archive],
        "python3 -m zipfile -e": [sys.executable, "-m", "zipfile", "-e", archive, out],
    }
    times = {name: [] for name in tools}
    names = list(tools)
    for round_number in range(args.rounds):
        order = names[round_number % len(names):] + names[:round_number % len(names)]
        for name in order:
            times[name].append(timed(tools[name], out))
    print(f"\n{args.rounds} rounds: median seconds; ratio of the medians and median of "
          f"the per-round ratios to sfx extract (above 1: sfx is faster)")
    base = statistics.median(times["sfx extract"])
    for name in names:
        ratios = [t / s for t, s in zip(times[name], times["sfx extract"])]
        print(f"  {name:24s} {statistics.median(times[name]):7.3f} s   "
              f"x{statistics.median(times[name]) / base:.2f}   "
              f"x{statistics.median(ratios):.2f}")



if __name__ == "__main__":
    main()

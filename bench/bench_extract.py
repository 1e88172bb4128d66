#!/usr/bin/env python3
"""Extraction speed and memory of `sfx extract` against unzip, 7z and
Python's zipfile.

Speed, on two trees built from this machine's /usr (bin, include, lib and
share, regular files with plain names, walked in sorted order):
  - many small files: every 10th file of at most 1.5 MiB, the first 13,000
    of them (about 230 MB of documentation, headers, libraries and
    translations);
  - a few large files: 12 files of 4 to 32 MiB, evenly spaced over the
    sorted list of such files.
Each is zipped with `zip -6` and made into a self-extractor with `sfx
build`. Each round extracts it once with every tool into a fresh folder
(the order rotating from round to round, so that no tool always runs on a
cache warmed by the same neighbour); the report gives each tool's median
time and the median of the per-round ratios to sfx (paired runs: the
ratios hold while the shared machine's speed drifts).

Memory: the peak RSS of `sfx extract` for an archive of 10 entries and for
one of 65,000 small entries; the walker never reads the central directory,
so the two should be the same. (65,000, not more: beyond 65,535 entries a
ZIP needs Zip64 end records, which `sfx build` refuses and the stub's
walker does not know.)

Usage: bench_extract.py [--sfx out/sfx] [--stub out/sfxstub32.exe]
                        [--rounds 5] [--tree small|large|both] [--work DIR]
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
MAX_NAME = 150        # entry names well inside the stub's path limit
RESERVED = {"con", "prn", "aux", "nul"} | {f"{p}{d}" for p in ("com", "lpt") for d in range(1, 10)}

SMALL_MAX_FILE = 3 << 19   # 1.5 MiB
SMALL_STRIDE = 10
SMALL_COUNT = 13000
LARGE_MIN_FILE = 4 << 20
LARGE_MAX_FILE = 32 << 20
LARGE_COUNT = 12
MANY_ENTRIES = 65000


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


def sorted_files():
    """(relative path, size) of every plain regular file under the roots."""
    for root in SOURCE_ROOTS:
        for folder, dirs, names in os.walk(root):
            dirs.sort()
            for name in sorted(names):
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                relative = os.path.relpath(path, "/")
                if name_is_plain(relative) and os.access(path, os.R_OK):
                    yield relative, os.path.getsize(path)


def pick_small(files):
    eligible = [f for f in files if 0 < f[1] <= SMALL_MAX_FILE]
    return eligible[::SMALL_STRIDE][:SMALL_COUNT]


def pick_large(files):
    eligible = [f for f in files if LARGE_MIN_FILE <= f[1] <= LARGE_MAX_FILE]
    if len(eligible) <= LARGE_COUNT:
        return eligible
    return [eligible[i * len(eligible) // LARGE_COUNT] for i in range(LARGE_COUNT)]


def build_tree(work, sfx, stub, label, picker):
    """Zips the picked files (zip -6) and builds the self-extractor."""
    archive = os.path.join(work, f"{label}.zip")
    exe = os.path.join(work, f"{label}.exe")
    if not os.path.exists(exe):
        files = picker(list(sorted_files()))
        listing = os.path.join(work, f"{label}.txt")
        with open(listing, "w") as f:
            f.write("\n".join(name for name, _ in files) + "\n")
        if os.path.exists(archive):
            os.remove(archive)
        subprocess.run(f"zip -q -X -6 {archive} -@ < {listing}", shell=True, cwd="/", check=True)
        subprocess.run([sfx, "build", archive, "-o", exe, "--stub", stub], check=True,
                       stdout=subprocess.DEVNULL)
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
    total = sum(i.file_size for i in infos)
    print(f"\n{label}: {len(infos)} files, {total / 1e6:.1f} MB, "
          f"zip -6 {os.path.getsize(archive) / 1e6:.1f} MB")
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


def compare_speed(archive, exe, args, out):
    tools = {
        "sfx extract": [args.sfx, "extract", exe, "-d", out, "--overwrite"],
        "unzip -qo": ["unzip", "-qo", archive, "-d", out],
        "7z x": ["7z", "x", "-y", "-bd", "-o" + out, archive],
        "python3 -m zipfile -e": [sys.executable, "-m", "zipfile", "-e", archive, out],
    }
    times = {name: [] for name in tools}
    names = list(tools)
    timed(tools["sfx extract"], out)  # warm the page cache for every tool alike
    for round_number in range(args.rounds):
        order = names[round_number % len(names):] + names[:round_number % len(names)]
        for name in order:
            times[name].append(timed(tools[name], out))
    print(f"{args.rounds} rounds: median seconds; ratio of the medians and median of "
          f"the per-round ratios to sfx extract (above 1: sfx is faster)")
    base = statistics.median(times["sfx extract"])
    for name in names:
        ratios = [t / s for t, s in zip(times[name], times["sfx extract"])]
        print(f"  {name:24s} {statistics.median(times[name]):7.3f} s   "
              f"x{statistics.median(times[name]) / base:.2f}   "
              f"x{statistics.median(ratios):.2f}  "
              f"(per-round x{min(ratios):.2f} to x{max(ratios):.2f})")


def compare_memory(work, args, out):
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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    top = os.path.dirname(here)
    parser = argparse.ArgumentParser()
    parser.add_argument("--sfx", default=os.path.join(top, "out", "sfx"))
    parser.add_argument("--stub", default=os.path.join(top, "out", "sfxstub32.exe"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--tree", choices=["small", "large", "both"], default="both")
    parser.add_argument("--work", default=None, help="keep archives here between runs")
    parser.add_argument("--skip-memory", action="store_true")
    parser.add_argument("--skip-speed", action="store_true")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="sfx-bench-")
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, "out")
    try:
        if not args.skip_speed:
            if args.tree in ("small", "both"):
                compare_speed(*build_tree(work, args.sfx, args.stub, "many-small-files",
                                          pick_small), args, out)
            if args.tree in ("large", "both"):
                compare_speed(*build_tree(work, args.sfx, args.stub, "few-large-files",
                                          pick_large), args, out)
        if not args.skip_memory:
            compare_memory(work, args, out)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

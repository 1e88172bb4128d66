#!/usr/bin/env python3
"""Sizes of `sfx build --method lzma` against `zip -9`, 7-Zip's LZMA in a
ZIP file (`7z a -tzip -mm=LZMA -mx9`), xz (`tar | xz -9`) and `sfx build`
with deflate, on two trees:
  - text: many small text files, the C and C++ headers under /usr/include
    (sorted, up to --text-mb megabytes, files of at most 256 KiB);
  - binaries: the largest shared libraries under /usr/lib (sorted by size,
    up to --binary-mb megabytes).
Both are copied into --work once. For the self-extractors the whole file
counts (stub included), as the download does.

Usage: bench_lzma.py [--sfx out/sfx] [--stub out/sfxstub32.exe]
                     [--text-mb 30] [--binary-mb 47] [--work DIR]
"""
import argparse
import os
import re
import shutil
import subprocess
import tempfile
import time

SHARED_LIBRARY = re.compile(r"\.so(\.\d+)*$")  # libx.so, libx.so.1.2, not x.socket


def copy_files(folder, picked):
    if os.path.isdir(folder):
        return
    partial = folder + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    for source in picked:
        target = os.path.join(partial, source.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target)
    os.rename(partial, folder)


def pick_text(limit):
    """The second spelling of a path that differs from another only in case
    stays out (netfilter's xt_CONNMARK.h and xt_connmark.h): one file on
    Windows, which `sfx build` refuses."""
    picked, total, seen = [], 0, set()
    for root, dirs, names in os.walk("/usr/include"):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(root, name)
            if os.path.islink(path) or not os.path.isfile(path) or path.lower() in seen:
                continue
            size = os.path.getsize(path)
            if size > 256 * 1024 or total + size > limit:
                continue
            seen.add(path.lower())
            picked.append(path)
            total += size
    return picked


def pick_binaries(limit):
    found = []
    for root, dirs, names in os.walk("/usr/lib"):
        for name in names:
            path = os.path.join(root, name)
            if SHARED_LIBRARY.search(name) and not os.path.islink(path) and os.path.isfile(path):
                found.append((os.path.getsize(path), path))
    picked, total = [], 0
    for size, path in sorted(found, reverse=True):
        if total + size <= limit:
            picked.append(path)
            total += size
    return picked


def measure(tree, args, out):
    results = {}
    commands = {
        "zip -9": ("z.zip", ["zip", "-9", "-qr", "{o}", "."]),
        "7z LZMA-in-ZIP -mx9": ("7.zip", ["7z", "a", "-tzip", "-mm=LZMA", "-mx9", "-bd", "{o}",
                                         "."]),
        "tar | xz -9": ("t.tar.xz", ["sh", "-c", "tar cf - . | xz -9 > {o}"]),
        "sfx build (deflate)": ("d.exe", [args.sfx, "build", "-q", "--stub", args.stub, "-o",
                                           "{o}", "."]),
        "sfx build --method lzma": ("l.exe", [args.sfx, "build", "-q", "--stub", args.stub,
                                               "--method", "lzma", "-o", "{o}", "."]),
    }
    for name, (file, command) in commands.items():
        target = os.path.join(out, file)
        if os.path.exists(target):
            os.remove(target)
        command = [c.replace("{o}", target) for c in command]
        if command[0] == "sh":
            command[2] = command[2].replace("{o}", target)
        start = time.monotonic()
        subprocess.run(command, cwd=tree, check=True, stdout=subprocess.DEVNULL)
        results[name] = (os.path.getsize(target), time.monotonic() - start)
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sfx", default="out/sfx")
    parser.add_argument("--stub", default="out/sfxstub32.exe")
    parser.add_argument("--text-mb", type=float, default=30)
    parser.add_argument("--binary-mb", type=float, default=47)
    parser.add_argument("--work")
    args = parser.parse_args()
    args.sfx, args.stub = os.path.abspath(args.sfx), os.path.abspath(args.stub)
    work = args.work or tempfile.mkdtemp(prefix="bench-lzma-")
    trees = {
        "text": (os.path.join(work, "text"), lambda: pick_text(args.text_mb * 1e6)),
        "binaries": (os.path.join(work, "binaries"), lambda: pick_binaries(args.binary_mb * 1e6)),
    }
    for label, (folder, pick) in trees.items():
        copy_files(folder, pick())
        size = count = 0
        for root, _, names in os.walk(folder):
            for name in names:
                size += os.path.getsize(os.path.join(root, name))
                count += 1
        out = os.path.join(work, "out-" + label)
        os.makedirs(out, exist_ok=True)
        results = measure(folder, args, out)
        base = results["zip -9"][0]
        print("\n%s: %d files, %.2f MB" % (label, count, size / 1e6))
        print("| tool | bytes | vs zip -9 | seconds |")
        print("|---|---|---|---|")
        for name, (bytes_, seconds) in results.items():
            print("| %s | %d | %.3fx | %.1f |" % (name.replace("|", "\\|"), bytes_, bytes_ / base,
                                                seconds))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""What AES-256 entries cost the stub: the x86_64 twin (out/sfxstub64.exe)
under Wine extracts a tree of N small files (64 bytes each, distinct) built
with and without --password, unattended (-auto into a fresh folder; for the
encrypted build the password is typed into the dialog, which the time
includes, about a second of the driver's).

Each AES entry derives its keys once: PBKDF2-HMAC-SHA1 with 1000 rounds for
66 bytes of key, 4 blocks of 2 HMACs a round, about 8,000 SHA-1
compressions. That, not the cipher, is the cost per entry; the report gives
the median of the rounds for each N and build, and the cost per encrypted
entry over the plain one.

Usage: bench_aes.py [--sfx out/sfx] [--counts 1000,10000] [--rounds 3]
Needs the Wine setup of the tests (tests/wine/winelib.py: Xvfb, wine64,
out/uidriver.exe).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "wine"))
import winelib  # noqa: E402

PASSWORD = "bench-pw"
CAPTION = winelib.PRODUCT_CAPTION + " - Password"
PASSWORD_FIELD = 402


def make_tree(root, count):
    for i in range(count):
        folder = os.path.join(root, "d%03d" % (i // 500))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%05d.txt" % i), "wb") as f:
            f.write(("entry %05d " % i).encode().ljust(64, b"."))


def extract_seconds(exe, out, encrypted):
    """Seconds from the start of the program to its exit."""
    shutil.rmtree(out, ignore_errors=True)
    started = time.monotonic()
    program = winelib.Program(exe, ["-auto", winelib.windows_path(out)])
    if encrypted:
        options = {"exe": program.name, "window_class": "#32770", "has_control": PASSWORD_FIELD}
        for command in (("type", CAPTION, PASSWORD_FIELD, PASSWORD), ("press", CAPTION, 1)):
            if not winelib.run_driver(*command, **options).ok:
                program.kill()
                raise RuntimeError("the password dialog did not answer")
    code = program.wait(3600)
    seconds = time.monotonic() - started
    if code != 0:
        raise RuntimeError("%s ended with %s" % (exe, code))
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sfx", default=os.path.join(winelib.out_dir(), "sfx"))
    parser.add_argument("--counts", default="1000,10000")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    winelib.session()
    parent = os.path.join(winelib.wine_dir(), "work")
    os.makedirs(parent, exist_ok=True)
    work = tempfile.mkdtemp(prefix="bench-aes-", dir=parent)
    try:
        for count in [int(c) for c in args.counts.split(",")]:
            tree = os.path.join(work, "tree%d" % count)
            make_tree(tree, count)
            times = {}
            for encrypted in (False, True):
                exe = os.path.join(work, "n%d_%s.exe" % (count, "aes" if encrypted else "plain"))
                subprocess.run([args.sfx, "build", "-q", "-o", exe, "--stub",
                                winelib.artifact("sfxstub64.exe"), tree]
                               + (["--password", PASSWORD] if encrypted else []), check=True)
                times[encrypted] = statistics.median(
                    extract_seconds(exe, os.path.join(work, "out"), encrypted)
                    for _ in range(args.rounds))
            extra = (times[True] - times[False]) / count * 1000
            print("%6d entries: plain %.1f s, AES-256 %.1f s (%.1fx), %.2f ms more per entry"
                  % (count, times[False], times[True], times[True] / times[False], extra))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

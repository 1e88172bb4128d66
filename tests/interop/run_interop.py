#!/usr/bin/env python3
"""Archives written by other ZIP tools, made into self-extractors with
`sfx build` and extracted with `sfx extract`, compared file by file and
mtime by mtime with what `unzip` makes of the same archive.

The tree holds German and French names too: each tool stores them its own
way (UTF-8 flag, Info-ZIP's raw UTF-8, ...), the self-extractor in code
page 1252, and `sfx extract` must bring back the very names of the source.
unzip reads some tools' names wrongly (fastjar's, flagged as DOS), so those
files are compared with the source itself.

Usage: run_interop.py SFX STUB. Exits 77 (skipped) when the stub or one of
the outside tools is missing.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tree_table import write_tree  # noqa: E402

# Exit statuses of `sfx extract` / `sfx test` (sfx extract --help).
EXIT_OK, EXIT_PASSWORD = 0, 3
PASSWORD = "interop pw"
# An even second: DOS times hold seconds / 2, extended timestamps whole
# seconds; on an even second every tool agrees.
SOURCE_MTIME = time.mktime((2024, 5, 17, 13, 45, 32, 0, 0, -1))


def make_source(root):
    """A small tree of text, binary, empty and larger files."""
    rng = random.Random(1234)
    files = {
        "readme.txt": b"plain text\r\n" * 40,
        "empty.dat": b"",
        "docs/guide.txt": "".join(rng.choice("abc def\n") for _ in range(20000)).encode(),
        "docs/deep/nest/noise.bin": bytes(rng.getrandbits(8) for _ in range(70000)),
        "bin/ls.bin": open("/bin/ls", "rb").read()[:400000],
        "big/mixed.bin": (b"0123456789abcdef" * 65536)
        + bytes(rng.getrandbits(8) for _ in range(300000)),
        "Größe/Übersicht.txt": "Schöne Grüße\n".encode(),
        "Été/café crème.txt": b"",
    }
    write_tree(root, files, mtime=SOURCE_MTIME)


def sh(command, cwd=None, stdout=subprocess.DEVNULL):
    subprocess.run(command, cwd=cwd, shell=True, check=True, stdout=stdout,
                   stderr=subprocess.PIPE)


PY_SEEKABLE = """
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for folder, dirs, names in sorted(os.walk('.')):
        for n in sorted(names):
            p = os.path.join(folder, n)[2:]
            z.write(p, p, zipfile.ZIP_STORED if n.endswith('.txt') else zipfile.ZIP_DEFLATED)
"""
PY_STREAM = """
import os, sys, zipfile
with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:
    for folder, dirs, names in sorted(os.walk('.')):
        for n in sorted(names):
            p = os.path.join(folder, n)[2:]
            z.write(p, p)
"""

# name, command run in the source folder writing ARCHIVE, encrypted
MAKERS = [
    ("zip-stored", "zip -qr0 {a} .", False),
    ("zip-deflated", "zip -qr9 {a} .", False),
    ("zip-encrypted", "zip -qr -P '{pw}' {a} .", True),
    ("zip-streamed", "zip -qr - . | cat > {a}", False),
    ("7z-deflate", "7z a -tzip -bd {a} . > /dev/null", False),
    ("7z-zipcrypto", "7z a -tzip -bd -mem=ZipCrypto '-p{pw}' {a} . > /dev/null", True),
    ("7z-aes256", "7z a -tzip -bd -mem=AES256 '-p{pw}' {a} . > /dev/null", True),
    ("python-zipfile", "python3 -c \"$PY_SEEKABLE\" {a}", False),
    ("python-unseekable", "python3 -c \"$PY_STREAM\" | cat > {a}", False),
    ("jar", "jar cf {a} .", False),
    ("fastjar", "fastjar cf {a} .", False),
]


def tree(root):
    """Files with their bytes and mtimes, and folders, relative to root."""
    files, folders = {}, set()
    for folder, dirs, names in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel != ".":
            folders.add(rel)
        for n in names:
            p = os.path.join(folder, n)
            with open(p, "rb") as f:
                files[os.path.relpath(p, root)] = (f.read(), int(os.stat(p).st_mtime))
    return files, folders


def compare(mine, theirs, source):
    """Problems found, as text lines. Non-ASCII names are compared with the
    source, the others with unzip's extraction."""
    problems = []
    (mf, md), (tf, td), (sf, sd) = tree(mine), tree(theirs), tree(source)

    def plain(names):
        return {n for n in names if n.isascii()}

    def fancy(entries):
        if isinstance(entries, dict):
            return {n: v for n, v in entries.items() if not n.isascii()}
        return {n for n in entries if not n.isascii()}

    tf = dict({n: v for n, v in tf.items() if n.isascii()}, **fancy(sf))
    td = plain(td) | fancy(sd)
    for name in sorted(set(mf) | set(tf)):
        if name not in mf:
            problems.append(f"missing {name}")
        elif name not in tf:
            problems.append(f"extra {name}")
        elif mf[name][0] != tf[name][0]:
            problems.append(f"content differs: {name}")
        elif mf[name][1] != tf[name][1]:
            problems.append(f"mtime differs: {name} {mf[name][1]} vs {tf[name][1]}")
    if md != td:
        problems.append(f"folders differ: {sorted(md ^ td)}")
    return problems


def run(sfx, *args):
    return subprocess.run([sfx, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, text=True)


def main():
    sfx, stub = sys.argv[1], sys.argv[2]
    if not os.path.exists(stub):
        print(f"skipped: no stub at {stub}")
        return 77
    tools = {"zip", "unzip", "7z", "jar", "fastjar"}
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        print(f"skipped: missing {missing}")
        return 77
    os.environ["PY_SEEKABLE"], os.environ["PY_STREAM"] = PY_SEEKABLE, PY_STREAM
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="sfx-interop-") as work:
        source = os.path.join(work, "source")
        make_source(source)
        for name, command, encrypted in MAKERS:
            archive = os.path.join(work, name + ".zip")
            exe = os.path.join(work, name + ".exe")
            problems = []
            try:
                sh(command.format(a=archive, pw=PASSWORD), cwd=source)
                r = run(sfx, "build", archive, "-o", exe, "--stub", stub)
                if r.returncode != 0:
                    raise RuntimeError(f"sfx build: {r.stderr.strip()}")
                reference = os.path.join(work, name + ".unzip")
                if "aes" in name:  # Info-ZIP's unzip reads no AES entries
                    sh(f"7z x -bd -y '-p{PASSWORD}' '-o{reference}' {archive} > /dev/null")
                else:
                    sh(f"unzip -qo {'-P ' + repr(PASSWORD) if encrypted else ''} "
                       f"{archive} -d {reference}")
                mine = os.path.join(work, name + ".sfx")
                pw = ["--password", PASSWORD] if encrypted else []
                r = run(sfx, "extract", exe, "-d", mine, *pw)
                if r.returncode != EXIT_OK:
                    problems.append(f"extract exit {r.returncode}: {r.stderr.strip()}")
                else:
                    problems += compare(mine, reference, source)
                # sfx test reads the password from a file, the way that keeps
                # it off the command line.
                if encrypted:
                    pw_file = os.path.join(work, "password.txt")
                    with open(pw_file, "w") as f:
                        f.write(PASSWORD + "\n")
                    pw = ["--password-file", pw_file]
                r = run(sfx, "test", exe, *pw)
                if r.returncode != EXIT_OK:
                    problems.append(f"test exit {r.returncode}: {r.stderr.strip()}")
                if encrypted:
                    for wrong in (["--password", "not it"], []):
                        r = run(sfx, "extract", exe, "-d", mine + ".wrong", *wrong)
                        if r.returncode != EXIT_PASSWORD:
                            problems.append(f"{wrong or 'no password'}: exit {r.returncode}")
                        r = run(sfx, "test", exe, *wrong)
                        if r.returncode != EXIT_PASSWORD:
                            problems.append(f"test {wrong or 'no password'}: exit {r.returncode}")
            except (subprocess.CalledProcessError, RuntimeError) as e:
                detail = getattr(e, "stderr", None)
                problems.append(f"{e} {detail.decode(errors='replace') if detail else ''}")
            if problems:
                failed += 1
                print(f"FAIL {name}")
                for p in problems:
                    print(f"    {p}")
            else:
                passed += 1
                print(f"ok   {name}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

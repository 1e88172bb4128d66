"""tree_table.py -- a tree of files written from a table, for the tests.

Every suite that builds self-extractors from folders makes its input the
same way: a table of relative paths ("docs/guide.txt", "/" between levels)
and their bytes, written below a root with the folders on the way, plus
empty folders, and where dates matter one modification time for all.
Also the one table of names in many scripts that the UTF-8 suites share,
and the reader that gives a tree back as such a table.
"""
import os


def write_tree(root, files, folders=(), mtime=None):
    """Writes `files` ({relative path: bytes}) below `root`, making the
    folders on the way, and the empty `folders`. With `mtime` (seconds since
    the epoch) every file and folder below root gets that modification time.
    Returns root."""
    os.makedirs(root, exist_ok=True)
    for name, content in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    for folder in folders:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    if mtime is not None:
        for folder, dirs, names in os.walk(root):
            for n in names + dirs:
                os.utime(os.path.join(folder, n), (mtime, mtime))
    return root


# Five scripts, emoji beyond the BMP, an accent both precomposed and
# combining, a fullwidth solidus (a character, no separator), folders, a
# name that code page 1252 holds too, and plain ASCII.
MULTILINGUAL_FILES = {
    "中文/说明.txt": b"Chinese\r\n",
    "Ελληνικά.txt": b"Greek" * 1000,
    "עברית/קובץ.bin": bytes(range(256)) * 40,
    "Русский.txt": b"Cyrillic",
    "日本語のファイル.txt": b"Japanese",
    "emoji-\U0001F600\U0001F389.txt": b"emoji",
    "caf\u00e9-nfc.txt": b"NFC",
    "cafe\u0301-nfd.txt": b"NFD",
    "a\uff0fb.txt": b"fullwidth solidus",
    "français/déjà vu.txt": b"code page 1252 too",
    "plain.txt": b"ASCII",
}


def read_tree(root):
    """{relative path: bytes} of every file below `root`, the path with the
    host's separators and in its (UTF-8) names: the reverse of write_tree."""
    found = {}
    for top, _, names in os.walk(root):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found

"""tree_table.py -- a tree of files written from a table, for the tests.

Every suite that builds self-extractors from folders makes its input the
same way: a table of relative paths ("docs/guide.txt", "/" between levels)
and their bytes, written below a root with the folders on the way, plus
empty folders, and where dates matter one modification time for all.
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

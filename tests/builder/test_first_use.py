"""test_first_use.py -- what a release engineer meets in the first hour
with `sfx`: each class one rough edge, its cases in a table.

A dry run ends as the build would; the command line answers --version,
suggests the nearest word to a mistyped one and shows --help without the
parser's annotations; messages on Linux name real paths with the system's
reason; files kept at extraction give one line and status 10; the code page
a file was built for reaches every command; --exclude ignores case and
takes "\\"; spanned sets' pieces are no programs; `sfx info` names its stub;
README's option tables and the manual page list what --help lists.

Needs the product stub (out/sfxstub32.exe); skipped (77) without it.

Usage: test_first_use.py --sfx PATH --stub-dir DIR [--source DIR] [--manpage FILE]
"""
import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tree_table import write_tree  # noqa: E402

SFX = None
STUB = None
TWIN = None
SOURCE = None
MANPAGE = None
WORK = None

BAD_ARGUMENTS, DAMAGED, WRITE_FAILED, KEPT = 1, 2, 5, 10


def sfx(*args, stdin=subprocess.DEVNULL):
    return subprocess.run([SFX] + [str(a) for a in args], capture_output=True, text=True,
                          stdin=stdin)


def path(*names):
    return os.path.join(WORK, *names)


def build(name, files, *options, stub=None):
    """A self-extractor of the tree `files` with the given options."""
    tree = write_tree(path(name + "-tree"), files)
    out = path(name + ".exe")
    done = sfx("build", "-o", out, "--stub", stub or STUB, tree, *options)
    if done.returncode != 0:
        raise AssertionError("build failed: " + done.stderr)
    return out


def fresh(name):
    folder = path(name)
    shutil.rmtree(folder, ignore_errors=True)
    return folder


class DryRunEndsAsTheBuild(unittest.TestCase):
    """--dry-run runs every check the build runs and ends with its status."""

    def test_same_status(self):
        tree = write_tree(path("dry-tree"), {"a.txt": b"a" * 3000})
        earlier = path("dry-earlier")
        os.makedirs(os.path.join(earlier, "disk1"), exist_ok=True)
        cases = [
            ("start-up text too long", path("dry.exe"), ["--startup-text", "x" * 600]),
            ("title too long", path("dry.exe"), ["--title", "t" * 65]),
            ("span too small for the stub", path("dry.exe"), ["--span", "10K"]),
            ("an earlier set beside -o", os.path.join(earlier, "SETUP.EXE"), ["--span", "1.44M"]),
        ]
        for label, out, options in cases:
            with self.subTest(label):
                built = sfx("build", "-o", out, "--stub", STUB, tree, *options)
                dry = sfx("build", "-o", out, "--stub", STUB, tree, *options, "--dry-run")
                self.assertNotEqual(built.returncode, 0, built.stderr)
                self.assertEqual(dry.returncode, built.returncode, dry.stdout + dry.stderr)
                self.assertNotIn("would write", dry.stdout)


class CommandLine(unittest.TestCase):
    """--version, "did you mean", plain --help, one status for a missing file."""

    def test_version_names_the_stub(self):
        done = sfx("--version")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout, r"^sfx \d+\.\d+\.\d+ ")
        self.assertIn("stub: the i386 product", done.stdout)

    def test_nearest_word_suggested(self):
        cases = [
            (["biuld", "-o", "x.exe", "y"], "did you mean build?"),
            (["extarct", "x.exe"], "did you mean extract?"),
            (["build", "--dry-rn", "-o", "x.exe", "y"], "--dry-rn: did you mean --dry-run?"),
            (["list", "--codpage", "1251", "x.exe"], "did you mean --codepage?"),
            (["test", "--pasword", "p", "x.exe"], "did you mean --password?"),
        ]
        for argv, suggestion in cases:
            with self.subTest(argv=argv):
                done = sfx(*argv)
                self.assertEqual(done.returncode, BAD_ARGUMENTS)
                self.assertIn(suggestion, done.stderr)

    def test_help_without_the_parsers_annotations(self):
        annotation = re.compile(r"\{(true|false)\}|\b(INT|UINT|FLOAT)\b|in \[|=\d|"
                                r"Excludes:|Needs:|REQUIRED|--help N")
        for command in ([], ["build"], ["list"], ["info"], ["extract"], ["test"]):
            with self.subTest(command=command):
                text = sfx(*command, "--help").stdout
                self.assertIsNone(annotation.search(text), text)

    def test_missing_file_is_one_status(self):
        missing = path("no-such.exe")
        for command in (["list"], ["info"], ["test"], ["extract", "-d", path("none")]):
            with self.subTest(command=command):
                done = sfx(*command, missing)
                self.assertEqual(done.returncode, BAD_ARGUMENTS, done.stderr)
                self.assertIn("no-such.exe", done.stderr)

    def test_each_command_lists_its_own_statuses(self):
        cases = [("test", ["  8  "], ["  4  cancelled", " 10  "]),
                 ("extract", ["  4  cancelled", " 10  "], ["  8  "])]
        for command, present, absent in cases:
            with self.subTest(command):
                text = sfx(command, "--help").stdout
                for line in present:
                    self.assertIn(line, text)
                for line in absent:
                    self.assertNotIn(line, text)


class MessagesOnLinux(unittest.TestCase):
    """Real paths in "/" form with the system's reason; sfx test names entries."""

    @classmethod
    def setUpClass(cls):
        cls.exe = build("messages", {"afile/__init__.py": b"print()\n", "adir": b"x",
                                     "ok.txt": b"fine\n"})
        data = b"the stored bytes of a damaged entry\n" * 4
        cls.damaged = build("damaged", {"d/broken.txt": data}, "--level", "0",
                            "--no-archive-crc")  # the walk's own CRC report
        with open(cls.damaged, "r+b") as f:
            content = f.read()
            at = content.index(data)
            f.seek(at + 5)
            f.write(b"X")

    def test_messages(self):
        def file_where_a_folder_goes(dest):
            write_tree(dest, {"afile": b"in the way"})

        def file_as_the_destination(dest):
            os.rmdir(write_tree(dest, {}))
            with open(dest, "wb") as f:
                f.write(b"a file, not a folder")

        cases = [
            ("a file in a folder's place", self.exe, file_where_a_folder_goes, WRITE_FAILED,
             ['Could not create "{dest}/afile"', "{dest}/afile: Not a directory"]),
            ("a file as the destination", self.exe, file_as_the_destination, WRITE_FAILED,
             ["Can't create output file: {dest}/adir", "{dest}/adir: Not a directory"]),
            ("a bad CRC", self.damaged, None, DAMAGED, ["file {dest}/d/broken.txt: Bad CRC"]),
        ]
        for label, exe, prepare, status, wanted in cases:
            with self.subTest(label):
                dest = fresh("messages-out")
                if os.path.isfile(dest):
                    os.remove(dest)
                if prepare:
                    prepare(dest)
                done = sfx("extract", exe, "-d", dest)
                self.assertEqual(done.returncode, status, done.stderr)
                for text in wanted:
                    self.assertIn(text.format(dest=dest), done.stderr)
                self.assertNotIn("\\", done.stderr)

    def test_test_never_shows_its_scratch_folder(self):
        done = sfx("test", self.damaged)
        self.assertEqual(done.returncode, DAMAGED, done.stderr)
        self.assertIn("file d/broken.txt: Bad CRC", done.stderr)
        self.assertNotIn("sfx-test-", done.stderr)
        self.assertNotIn("\\", done.stderr)


class KeptFiles(unittest.TestCase):
    """Existing files kept: one summary line and status 10."""

    def test_summary_and_status(self):
        exe = build("kept", {"a.txt": b"a", "b/c.txt": b"c", "b/d.txt": b"d"})
        dest = fresh("kept-out")
        self.assertEqual(sfx("extract", exe, "-d", dest).returncode, 0)
        cases = [
            ("no terminal to ask", [], KEPT, "0 file(s) unzipped successfully, 3 existing "
                                             "file(s) kept; --overwrite replaces them\n"),
            ("--skip-existing", ["--skip-existing"], KEPT, "3 existing file(s) kept"),
            ("--overwrite", ["--overwrite"], 0, "3 file(s) unzipped successfully\n"),
        ]
        for label, options, status, summary in cases:
            with self.subTest(label):
                done = sfx("extract", exe, "-d", dest, *options)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(summary, done.stdout)
                self.assertEqual(done.stderr, "")
                self.assertEqual(len(done.stdout.splitlines()), 1, done.stdout)


class CodePageOfTheFile(unittest.TestCase):
    """The code page given to build reaches list, info, test and extract."""

    NAME = "\u041f\u0440\u0438\u0432\u0435\u0442.txt"  # Privet.txt in Cyrillic

    def test_every_command_reads_it(self):
        exe = build("cp1251", {self.NAME: b"hello"}, "--codepage", "1251")
        self.assertIn(self.NAME, sfx("list", exe).stdout)
        self.assertIn("codePage         1251", sfx("info", exe).stdout)
        self.assertEqual(sfx("test", exe).returncode, 0)
        dest = fresh("cp1251-out")
        self.assertEqual(sfx("extract", exe, "-d", dest).returncode, 0)
        self.assertEqual(os.listdir(dest), [self.NAME])

    def test_files_built_before_read_as_1252(self):
        exe = build("cp1251-old", {self.NAME: b"hello"}, "--codepage", "1251")
        with open(exe, "r+b") as f:
            content = f.read()
            header = content.index(b"QZV\x01sfx\x02")
            f.seek(header + 36)  # the code page: 0 in files built before it
            f.write(b"\0\0")
        shown = self.NAME.encode("cp1251").decode("cp1252")
        self.assertIn(shown, sfx("list", exe).stdout)


class Exclude(unittest.TestCase):
    """--exclude: case aside, "\\" as "/", a pattern that leaves nothing out warned of."""

    def test_patterns(self):
        tree = write_tree(path("exclude-tree"), {"a.TXT": b"a", "docs/x.tmp": b"x",
                                                 "docs/keep.md": b"k", "b.bin": b"b"})
        cases = [
            ("case aside", "*.txt", "a.TXT", ""),
            ("backslash between levels", "DOCS\\*.TMP", "docs/x.tmp", ""),
            ("matches nothing", "*.pdb", None, "--exclude *.pdb matches nothing"),
        ]
        for label, pattern, left_out, warning in cases:
            with self.subTest(label):
                done = sfx("build", "-o", path("excl.exe"), "--stub", STUB, tree, "--exclude",
                           pattern, "--dry-run")
                self.assertEqual(done.returncode, 0, done.stderr)
                if left_out:
                    self.assertNotIn(left_out, done.stdout)
                self.assertIn("docs/keep.md", done.stdout)
                if warning:
                    self.assertIn(warning, done.stderr)
                else:
                    self.assertNotIn("matches nothing", done.stderr)


class SmallThings(unittest.TestCase):
    """--temp with --default-folder warned of; sfx info names the stub."""

    def test_temp_with_default_folder(self):
        tree = write_tree(path("temp-tree"), {"setup.exe": b"MZ"})
        done = sfx("build", "-o", path("temp.exe"), "--stub", STUB, tree, "--run", "setup.exe",
                   "--temp", "--default-folder", "C:\\App", "--dry-run")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("--default-folder is not used", done.stderr)

    def test_info_names_the_stub(self):
        unknown = path("unknown-stub.exe")
        with open(STUB, "rb") as f:
            image = f.read()
        with open(unknown, "wb") as f:
            f.write(image.replace(b"PE32E.SFX", b"OTHER.SFX"))
        cases = [("product", STUB, "the i386 product"), ("unknown", unknown, "an unknown stub")]
        if TWIN:
            cases.append(("twin", TWIN, "the x86_64 twin"))
        for label, stub, kind in cases:
            with self.subTest(label):
                exe = build("kind-" + label, {"a.txt": b"a"}, stub=stub)
                self.assertIn("stub             %s\n" % kind, sfx("info", exe).stdout)


class SpannedPieces(unittest.TestCase):
    """Only disk 1's program gets the execute bit."""

    def test_execute_bits(self):
        files = {"noise.bin": os.urandom(300 * 1024)}
        for label, options in (("beside a .ZIP", []), ("--span-exe", ["--span-exe"])):
            with self.subTest(label):
                folder = fresh("span-" + label.replace(" ", "_").strip("-"))
                os.makedirs(folder)
                tree = write_tree(path("span-tree"), files)
                done = sfx("build", "-o", os.path.join(folder, "SETUP.EXE"), "--stub", STUB,
                           "--span", "100K", *options, tree)
                self.assertEqual(done.returncode, 0, done.stderr)
                seen = 0
                for disk in sorted(os.listdir(folder)):
                    for name in os.listdir(os.path.join(folder, disk)):
                        mode = os.stat(os.path.join(folder, disk, name)).st_mode
                        program = disk == "disk1" and name == "SETUP.EXE"
                        self.assertEqual(bool(mode & stat.S_IXUSR), program, disk + "/" + name)
                        seen += 1
                self.assertGreater(seen, 4)


class Links(unittest.TestCase):
    """Every link of the input reported in one run; --follow-links, --skip-links."""

    def make_tree(self, name, with_faults):
        root = write_tree(path(name), {"shared/page.html": b"<p>", "a.txt": b"a"})
        os.makedirs(os.path.join(root, "docs"), exist_ok=True)
        os.symlink("../shared", os.path.join(root, "docs", "html"))
        os.symlink("a.txt", os.path.join(root, "b.txt"))
        if with_faults:
            os.symlink("nowhere", os.path.join(root, "broken"))
            os.symlink("..", os.path.join(root, "docs", "up"))
            os.symlink("/usr", os.path.join(root, "outside"))
        return root

    def test_links(self):
        faulty = self.make_tree("links-faulty", True)
        clean = self.make_tree("links-clean", False)
        folder_link = "docs/html -> ../shared: a link to a folder"
        broken = "broken -> nowhere: a broken link"
        cases = [
            ("by default: every folder link and broken link named", faulty, [], 2,
             [folder_link, broken, "docs/up -> ..: a link to a folder",
              "outside -> /usr: a link to a folder", "4 links in the input"], []),
            ("--follow-links: loops, ways out and broken links named", faulty,
             ["--follow-links"], 2,
             ["docs/up -> ..: a loop", "outside -> /usr: leads out of the input", broken,
              "3 links in the input"], [folder_link]),
            ("--follow-links: what they lead to is packed", clean, ["--follow-links"], 0,
             [], ["docs/html/page.html", "b.txt"]),
            ("--skip-links: every link left out", faulty, ["--skip-links"], 0,
             ["--skip-links left out 5 links"], []),
        ]
        for label, tree, options, status, in_stderr, in_stdout in cases:
            with self.subTest(label):
                done = sfx("build", "-o", path("links.exe"), "--stub", STUB, tree, "--dry-run",
                           *options)
                self.assertEqual(done.returncode, status, done.stderr)
                for text in in_stderr:
                    self.assertIn(text, done.stderr)
                for text in in_stdout:
                    if status == 0:
                        self.assertIn(text, done.stdout)
                    else:
                        self.assertNotIn(text, done.stderr)
                if "--skip-links" in options:
                    for link in ("docs/html", "b.txt", "broken", "docs/up", "outside"):
                        self.assertNotIn(link, done.stdout)


def help_options(command):
    """The long option names --help lists for COMMAND (the first column of
    its options; --help itself left out)."""
    text = sfx(command, "--help").stdout
    options = text.split("\nOptions:\n", 1)[1] if "\nOptions:\n" in text else ""
    names = set()
    for line in options.splitlines():
        if line.startswith(" ") and line.strip().startswith("-"):
            names.update(re.findall(r"--[\w-]+", re.split(r"\s{2,}", line.strip())[0]))
    names.discard("--help")
    return names


COMMANDS = ("build", "list", "info", "extract", "test")


class ReadmeOptionTables(unittest.TestCase):
    """README's option table of each command lists exactly the options its
    --help lists, whatever options there are."""

    def readme_tables(self):
        with open(os.path.join(SOURCE, "README.md")) as f:
            text = f.read()
        tables = {}
        for command in COMMANDS:
            match = re.search(r"\n\| `sfx %s` option \|[^\n]*\n\|[-| ]+\|\n((?:\|[^\n]*\n)+)"
                              % command, text)
            self.assertIsNotNone(match, "README has no option table of sfx " + command)
            tables[command] = set(re.findall(r"`(--[\w-]+)", "\n".join(
                row.split("|")[1] for row in match.group(1).splitlines())))
        return tables

    def test_in_step_with_help(self):
        if not SOURCE:
            self.skipTest("no --source")
        tables = self.readme_tables()
        for command in COMMANDS:
            with self.subTest(command):
                self.assertEqual(tables[command], help_options(command))


class ManualPage(unittest.TestCase):
    """The manual page has a section of every command with every option
    --help lists, the self-extractor's switches and the exit statuses."""

    def test_every_command_and_option(self):
        if not MANPAGE or not os.path.exists(MANPAGE):
            self.skipTest("no manual page built")
        with open(MANPAGE) as f:
            page = f.read().replace("\\-", "-").replace("\\fB", "").replace("\\fR", "")
        for heading in (".SH THE SELF-EXTRACTOR'S SWITCHES", ".SH EXIT STATUS", "-silent"):
            self.assertIn(heading, page)
        for command in COMMANDS:
            with self.subTest(command):
                self.assertIn(".SS sfx %s" % command, page)
                for option in help_options(command):
                    self.assertIn(option, page)


def main():
    global SFX, STUB, TWIN, SOURCE, MANPAGE, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--sfx", required=True)
    parser.add_argument("--stub-dir", required=True)
    parser.add_argument("--source")
    parser.add_argument("--manpage")
    args, rest = parser.parse_known_args()
    SFX = os.path.abspath(args.sfx)
    STUB = os.path.join(args.stub_dir, "sfxstub32.exe")
    twin = os.path.join(args.stub_dir, "sfxstub64.exe")
    TWIN = twin if os.path.exists(twin) else None
    SOURCE, MANPAGE = args.source, args.manpage
    if not os.path.exists(STUB):
        print("no product stub at " + STUB)
        sys.exit(77)
    WORK = tempfile.mkdtemp(prefix="sfx-first-use-")
    try:
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)
    finally:
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()

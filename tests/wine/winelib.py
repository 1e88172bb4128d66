"""winelib.py -- the harness of the Wine end-to-end tests (Python 3, stdlib only).

One virtual X display (Xvfb) and one 64-bit Wine prefix serve a whole test
run. The prefix is created on first use under the build directory and reused
afterwards; `wineserver -p` keeps its server alive between the short-lived
programs of a test, so that each start costs a fraction of a second.

The programs under test run in the background with a time bound; our UI
driver (out/uidriver.exe) looks at their windows from a second Wine process
and reports in `key: value` lines, which this module parses. A test gives
every program it runs a name of its own (see `WineTestCase.copy_program`)
and the driver only looks at windows of that program, so a stray window of
another test cannot be mistaken for the one expected.

Two tiers share the tests. The twin tier runs out/sfxstub64.exe under the
system's 64-bit Wine. The i386 tier runs the product itself,
out/sfxstub32.exe, with a 32-bit driver, under a 32-bit Wine in an i386
chroot that scripts/setup-i386-wine prepares (qemu-user through
binfmt_misc); every Wine command then runs inside that chroot, where the
run's folders are bound at their own paths, and every time bound is
stretched by I386_SLOWDOWN.

Environment, set by tests/wine/CMakeLists.txt:
  SFX_OUT_DIR      the artifacts: sfxstub64.exe, uidriver.exe, boxprobe.exe,
                   sfx (and sfxstub32.exe, uidriver32.exe for the i386 tier)
  SFX_WINE_DIR     where the prefix, the run state, work folders and
                   failure screenshots live (inside the build directory)
  SFX_WINE_TARGET  "i386" for the i386 tier; the twin tier otherwise

Command line (used by CTest):
  winelib.py setup            start the display, create/refresh the prefix
  winelib.py cleanup          stop the Wine server and the display started by setup
  winelib.py list MODULE...   print the test ids of the given test modules
  winelib.py run TEST_ID      run one test; exit 77 when it was skipped
"""

import atexit
import json
import ntpath
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

# Limits, each in seconds.
PREFIX_BOOT_TIMEOUT = 180  # first `wineboot -i` of a fresh prefix
PROGRAM_TIMEOUT = 15  # a program under test must have ended by then
DRIVER_TIMEOUT = 30  # one driver command, including its own window wait
DRIVER_STARTS = 3  # tries at starting the driver when Wine fails to start it
WINDOW_WAIT_MS = 10000  # the driver's wait for a window to appear
SERVER_LINGER = 60  # wineserver stays this long after its last client
DISPLAY_START_TIMEOUT = 10

SKIPPED_EXIT_CODE = 77  # CTest's SKIP_RETURN_CODE for these tests

# The i386 tier: every Wine process is emulated; a program starts in 2-3 s
# instead of a fraction of one.
I386 = os.environ.get("SFX_WINE_TARGET") == "i386"
I386_SLOWDOWN = 4
SLOWDOWN = I386_SLOWDOWN if I386 else 1
PROGRAM_TIMEOUT *= SLOWDOWN
DRIVER_TIMEOUT *= SLOWDOWN
WINDOW_WAIT_MS *= SLOWDOWN

# The programs of the tier: the stub under test and the driver built for it.
STUB = "sfxstub32.exe" if I386 else "sfxstub64.exe"
DRIVER = "uidriver32.exe" if I386 else "uidriver.exe"
BOXPROBE = "boxprobe32.exe" if I386 else "boxprobe.exe"
SETUP_I386 = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                          "setup-i386-wine")
PREFIX_TEMPLATE_IN_CHROOT = "/opt/ombrex/prefix-win32"

PRODUCT_CAPTION = "Ombrex Self-Extractor"
DIALOG_CLASS = "#32770"

# Button ids as MessageBoxA returns them.
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7


# ---- paths and environment ---------------------------------------------------------

def out_dir():
    return os.environ.get("SFX_OUT_DIR") or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "out")


def wine_dir():
    path = os.environ.get("SFX_WINE_DIR") or os.path.join(out_dir(), "..", "build", "wine-run")
    return os.path.abspath(path)


def artifact(name):
    """Path of an artifact in SFX_OUT_DIR (it may not exist)."""
    return os.path.join(out_dir(), name)


def prefix_dir():
    return os.path.join(wine_dir(), "prefix")


def state_file():
    return os.path.join(wine_dir(), "state.json")


def screenshot_dir():
    return os.path.join(wine_dir(), "screenshots")


def windows_path(path):
    """The Windows name of a host path: Wine maps / to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def missing_tools():
    """Host programs the tests need that are not installed."""
    tools = ("chroot", "Xvfb") if I386 else ("wine", "wineserver", "Xvfb")
    return [t for t in tools if shutil.which(t) is None]


def wine_command(argv, cwd=None):
    """ARGV (a Wine program and its arguments) as run by this tier: in the
    i386 tier inside the chroot, in CWD or else the run's folder (chroot
    itself starts in its /, and only the run's folders are bound there)."""
    if not I386:
        return list(argv)
    root = read_state().get("chroot")
    if not root:
        raise RuntimeError("the i386 chroot is not set up (run winelib.py setup)")
    return ["chroot", root, "/bin/sh", "-c", 'cd "$0" && exec "$@"',
            os.path.abspath(cwd or wine_dir())] + list(argv)


def wine_run(argv, **options):
    """subprocess.run of a Wine command of this tier."""
    return subprocess.run(wine_command(argv, options.pop("cwd", None)), **options)


def read_state():
    try:
        with open(state_file()) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def write_state(state):
    os.makedirs(wine_dir(), exist_ok=True)
    with open(state_file(), "w") as f:
        json.dump(state, f)


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except OSError:
        return False
    return True


def wine_environment(display):
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": prefix_dir(),
        "WINEARCH": "win32" if I386 else "win64",
        "WINEDEBUG": "-all",
        # No Mono or Gecko installer prompts in a fresh prefix.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        "DISPLAY": display,
    })
    return env


# ---- the display and the prefix --------------------------------------------------

def free_display_number():
    """The first display number without an X lock file or socket."""
    for number in range(90, 200):
        if not os.path.exists("/tmp/.X%d-lock" % number) and not os.path.exists(
                "/tmp/.X11-unix/X%d" % number):
            return number
    raise RuntimeError("no free X display number")


def start_display():
    """Starts Xvfb on a free display; returns (display, pid)."""
    for _ in range(5):
        number = free_display_number()
        xvfb = subprocess.Popen(
            ["Xvfb", ":%d" % number, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.time() + DISPLAY_START_TIMEOUT
        while time.time() < deadline and xvfb.poll() is None:
            if os.path.exists("/tmp/.X11-unix/X%d" % number):
                return ":%d" % number, xvfb.pid
            time.sleep(0.05)
        if xvfb.poll() is None:
            xvfb.kill()
        # Another Xvfb took the number first: try the next one.
    raise RuntimeError("Xvfb did not start")


# Registry settings of the prefix. Every program runs inside Wine's own
# virtual desktop: without a window manager, hiding a top-level X window makes
# Wine wait two seconds for a WM that never answers, so every closed message
# box would cost that much; inside the virtual desktop it costs nothing, and
# screenshots show title bars.
PREFIX_SETTINGS = [
    ("HKCU\\Software\\Wine\\Explorer", "Desktop", "Default"),
    ("HKCU\\Software\\Wine\\Explorer\\Desktops", "Default", "1024x768"),
]
PREFIX_SETTINGS_MARK = "harness-settings-1"


def prepare_prefix(env):
    """Creates and configures the prefix on first use; starts a lingering wineserver."""
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    if I386 and not os.path.exists(os.path.join(prefix_dir(), "system.reg")):
        # Booting a prefix under the emulator takes long: the setup made one.
        shutil.rmtree(prefix_dir(), ignore_errors=True)
        shutil.copytree(read_state()["chroot"] + PREFIX_TEMPLATE_IN_CHROOT, prefix_dir(),
                        symlinks=True)
    if not os.path.exists(os.path.join(prefix_dir(), "system.reg")):
        os.makedirs(prefix_dir(), exist_ok=True)
        wine_run(["wineboot", "-i"], env=env, timeout=PREFIX_BOOT_TIMEOUT, **quiet)
        wine_run(["wineserver", "-w"], env=env, timeout=PREFIX_BOOT_TIMEOUT)
    mark = os.path.join(prefix_dir(), PREFIX_SETTINGS_MARK)
    if not os.path.exists(mark):
        for key, name, value in PREFIX_SETTINGS:
            wine_run(["wine", "reg", "add", key, "/v", name, "/d", value, "/f"], env=env,
                     timeout=PREFIX_BOOT_TIMEOUT, check=True, **quiet)
        # The desktop setting takes effect with the next server.
        wine_run(["wineserver", "-k"], env=env, **quiet)
        wine_run(["wineserver", "-w"], env=env, timeout=PREFIX_BOOT_TIMEOUT)
        open(mark, "w").close()
    wine_run(["wineserver", "-p%d" % SERVER_LINGER], env=env, **quiet)


class TierUnavailable(Exception):
    """This machine cannot run the tier (the reason says why)."""


def setup_i386():
    """Runs the i386 setup (quick once done) with this run's folders bound
    into the chroot; returns the chroot's path."""
    folders = [os.path.realpath(wine_dir()), os.path.realpath(out_dir())]
    os.makedirs(folders[0], exist_ok=True)
    done = subprocess.run([SETUP_I386] + folders, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    message = done.stderr.decode("latin-1")
    sys.stderr.write(message)
    if done.returncode == SKIPPED_EXIT_CODE:
        raise TierUnavailable(message.strip())
    if done.returncode != 0:
        raise RuntimeError("setup-i386-wine failed with %d" % done.returncode)
    return done.stdout.decode().strip().splitlines()[-1], folders


def setup():
    """Starts the display (unless one from an earlier setup still runs) and the prefix."""
    state = read_state()
    if not (state.get("xvfb_pid") and process_alive(state["xvfb_pid"])
            and os.path.exists("/tmp/.X11-unix/X%s" % state["display"].lstrip(":"))):
        display, pid = start_display()
        state = {"display": display, "xvfb_pid": pid}
        write_state(state)
    if I386 and not state.get("chroot"):
        state["chroot"], state["bound"] = setup_i386()
        write_state(state)
    prepare_prefix(wine_environment(state["display"]))
    return state


def cleanup():
    """Stops the Wine server of the prefix and the Xvfb that setup started."""
    state = read_state()
    if state.get("display") and (state.get("chroot") or not I386):
        wine_run(["wineserver", "-k"], env=wine_environment(state["display"]),
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # This run's folders leave the chroot, so that nothing of the build tree
    # stays reachable (or removable) through it.
    for folder in state.get("bound", []):
        subprocess.run(["umount", "-l", state["chroot"] + folder], stderr=subprocess.DEVNULL)
    pid = state.get("xvfb_pid")
    if pid and process_alive(pid):
        os.kill(pid, signal.SIGTERM)
    try:
        os.remove(state_file())
    except OSError:
        pass


_session = None


def session():
    """The display and prefix of this run, set up on first use when no
    CTest fixture did it (a test file run by hand)."""
    global _session
    if _session is None:
        state = read_state()
        if not (state.get("xvfb_pid") and process_alive(state["xvfb_pid"])) or (
                I386 and not state.get("chroot")):
            state = setup()
            # Nobody else will stop what this process started.
            atexit.register(cleanup)
        else:
            prepare_prefix(wine_environment(state["display"]))
        _session = state
    return _session


def environment():
    return wine_environment(session()["display"])


# ---- programs under test -------------------------------------------------------------

class Program:
    """A Windows program running in the background under Wine."""

    def __init__(self, exe, args=(), cwd=None, via_cmd=False, variables=None, windows_name=None):
        """Starts EXE with ARGS. Wine puts the program name in double quotes
        on the command line it makes, and a quote inside an argument becomes
        \\". With via_cmd the program is started by a batch file run by
        `cmd /c`: its name stands unquoted (EXE's path must hold no blank)
        and the command line is EXE and ARGS joined by blanks, exactly as
        written. VARIABLES ({name: value}, None to remove one) are set in
        the Windows environment of the program, which it then also starts
        through cmd: Wine sets TMP and TEMP from the prefix, whatever the
        Unix side says. WINDOWS_NAME starts EXE by another Windows path than
        its Z: one, such as A:\\SETUP.EXE for a program on the disk in
        drive A:."""
        self.exe = exe
        self.name = ntpath.basename(windows_name) if windows_name else os.path.basename(exe)
        env = environment()
        if windows_name:
            argv = ["wine", windows_name] + list(args)
        elif variables is not None or via_cmd:
            argv = ["wine", "cmd", "/c", windows_path(self.write_batch(variables or {}, args))]
        else:
            argv = ["wine", exe] + list(args)
        # Output goes to a log file beside the program: a pipe nobody reads
        # could stall it.
        self.log = os.path.splitext(exe)[0] + ".log"
        cwd = cwd or os.path.dirname(exe)
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(wine_command(argv, cwd), cwd=cwd, env=env,
                                            stdout=log, stderr=subprocess.STDOUT,
                                            start_new_session=True)

    def write_batch(self, variables, args):
        """EXE.bat beside EXE: the variables' settings, then the command line;
        cmd reads it as it stands and ends with the program's exit code."""
        lines = ["@echo off"] + ["set %s=%s" % (name, value or "")
                                 for name, value in variables.items()]
        lines.append(" ".join([windows_path(self.exe)] + list(args)))
        batch = os.path.splitext(self.exe)[0] + ".bat"
        with open(batch, "w", newline="\r\n") as f:
            f.write("\n".join(lines) + "\n")
        return batch

    def wait(self, timeout=None):
        """The exit code, or None when the program had to be killed. A
        test's own TIMEOUT (seconds) is stretched for the tier."""
        timeout = PROGRAM_TIMEOUT if timeout is None else timeout * SLOWDOWN
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            return None
        return self.process.returncode

    def running(self):
        return self.process.poll() is None

    def kill(self):
        if self.running():
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except OSError:
                pass
            self.process.wait()

    def output(self):
        with open(self.log, "rb") as log:
            return log.read().decode("latin-1")


# ---- the UI driver ---------------------------------------------------------------

class DriverResult:
    """What one driver command reported: its exit code, its `key: value`
    lines as `fields` (first value of each key) and all lines in order."""

    def __init__(self, code, text):
        self.code = code
        self.text = text
        self.lines = text.splitlines()
        self.fields = {}
        self.controls = []
        for line in self.lines:
            key, sep, value = line.partition(": ")
            if not sep:
                continue
            if key == "control":
                self.controls.append(parse_control(value))
            self.fields.setdefault(key, value)

    @property
    def ok(self):
        return self.code == 0

    def __getitem__(self, key):
        return self.fields[key]

    def get(self, key, default=None):
        return self.fields.get(key, default)

    def buttons(self):
        """The buttons of a box report as a list of (id, text)."""
        result = []
        for item in filter(None, self.fields.get("buttons", "").split(",")):
            ident, _, text = item.partition("=")
            result.append((int(ident), text))
        return result

    def button_texts(self):
        return [text for _, text in self.buttons()]

    def control(self, ident):
        for control in self.controls:
            if control["id"] == ident:
                return control
        return None


def parse_control(value):
    """One `control:` line: fields as key=value, the text last (it may hold blanks)."""
    head, _, text = value.partition(" text=")
    control = {"text": unescape(text)}
    for item in head.split():
        key, _, field = item.partition("=")
        control[key] = field
    control["id"] = int(control["id"])
    control["style"] = int(control["style"], 16)
    for flag in ("enabled", "visible", "checked"):
        control[flag] = control[flag] == "1"
    return control


def unescape(text):
    out, i = [], 0
    escapes = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text) and text[i + 1] in escapes:
            out.append(escapes[text[i + 1]])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def run_driver(*args, exe=None, window_class=None, has_control=None):
    """Runs one driver command; `exe` restricts it to that program's windows."""
    argv = wine_command(["wine", artifact(DRIVER)] + [str(a) for a in args])
    if exe:
        argv += ["--exe", exe]
    if window_class:
        argv += ["--class", window_class]
    if has_control is not None:
        argv += ["--has-control", str(has_control)]
    # Wine itself now and then fails to start a program on a loaded machine
    # (the driver's first line never comes): that start is tried again, as
    # no command has acted yet. A driver that started and failed is never
    # run twice; its exit code and Wine's messages go into the report.
    # Wine's messages go to a file, not a pipe: a Wine service process
    # started along the way inherits the handle and outlives the driver, and
    # would hold a pipe open (the run would not end) or die writing to it.
    for attempt in range(DRIVER_STARTS):
        with tempfile.TemporaryFile() as messages:
            try:
                done = subprocess.run(argv, env=environment(), stdout=subprocess.PIPE,
                                      stderr=messages, timeout=DRIVER_TIMEOUT)
            except subprocess.TimeoutExpired:
                return DriverResult(-1, "timeout: driver did not finish\n")
            messages.seek(0)
            wine_lines = messages.read().decode("latin-1").splitlines()[-20:]
        text = done.stdout.decode("latin-1")
        if done.returncode == 0:
            return DriverResult(0, text)
        problem = "exit: %d\n" % done.returncode + "".join(
            "stderr| %s\n" % line for line in wine_lines)
        if text.startswith("driver: "):
            return DriverResult(done.returncode, text + problem)
        time.sleep(1)
    return DriverResult(done.returncode, "driver did not start %d times\n" % DRIVER_STARTS
                        + problem)


# ---- drives ----------------------------------------------------------------------

def drive_folder(letter):
    return os.path.join(wine_dir(), "drives", letter.lower())


def insert_disk(letter, files, label=None):
    """Makes drive LETTER: of the prefix hold FILES ({name: bytes}) and the
    volume label LABEL, like a floppy put into the drive; returns its folder.

    Wine's mount manager reads a drive's label from .windows-label once and
    keeps it while the prefix's server runs: re-pointing the link or
    rewriting the file shows a new label only after `restart_server`. To
    swap disks under a running program, use `change_disk`. Every disk of a
    letter lives in one folder that stays for the prefix's life; its
    contents are swapped.
    """
    folder = drive_folder(letter)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    if label is not None:
        with open(os.path.join(folder, ".windows-label"), "w") as f:
            f.write(label)
    return map_drive(letter, folder)


def map_drive(letter, folder):
    """Makes drive LETTER: of the prefix the host folder FOLDER; returns FOLDER."""
    link = os.path.join(prefix_dir(), "dosdevices", letter.lower() + ":")
    if os.path.realpath(link) != os.path.realpath(folder):
        unmap_drive(letter)
        os.symlink(folder, link)
    return folder


def change_disk(letter, folder):
    """Puts the disk FOLDER (a host folder with its files and, in
    .windows-label, its label) into the removable drive LETTER:, or empties
    the drive when FOLDER is None. The driver defines the drive anew through
    Wine's mount manager, which reads the label again: running programs see
    the new disk at once, as after a disk change in a real drive. Returns the
    driver's report."""
    return run_driver("insert-disk", letter.upper() + ":", os.path.abspath(folder) if folder else "-")


def restart_server():
    """Stops every program of the prefix and starts its server afresh (new
    volume labels take effect)."""
    env = environment()
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    wine_run(["wineserver", "-k"], env=env, **quiet)
    wine_run(["wineserver", "-w"], env=env, timeout=PREFIX_BOOT_TIMEOUT)
    wine_run(["wineserver", "-p%d" % SERVER_LINGER], env=env, **quiet)


def unmap_drive(letter):
    link = os.path.join(prefix_dir(), "dosdevices", letter.lower() + ":")
    if os.path.islink(link):
        os.remove(link)


class VolumeUnavailable(Exception):
    """A small volume cannot be mounted here (the reason says why)."""


def volume_points(folder):
    """Where a volume for FOLDER is mounted: FOLDER, and in the i386 tier the
    same path inside the chroot too, as Wine runs there and mounts made
    after the chroot's bind do not reach it (the host's mounts are private)."""
    points = [folder]
    if I386:
        points.append(read_state()["chroot"] + os.path.realpath(folder))
    return points


def mount_small_volume(folder, size):
    """Mounts an empty tmpfs of SIZE bytes at FOLDER (made if missing), a
    volume with that little free space; raises VolumeUnavailable where this
    machine does not allow the mount (not root, no tmpfs, a container's
    rules). Undo with `unmount_small_volume`, which a failed mount needs too."""
    os.makedirs(folder, exist_ok=True)
    unmount_small_volume(folder)  # one left behind by a killed run
    commands = [["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", folder]]
    commands += [["mount", "--bind", folder, point] for point in volume_points(folder)[1:]]
    for argv in commands:
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise VolumeUnavailable("%s: %s" % (" ".join(argv[:3]),
                                                done.stdout.decode("latin-1").strip()))


def unmount_small_volume(folder):
    """Detaches what `mount_small_volume` mounted at FOLDER, inner points first."""
    for point in reversed(volume_points(folder)):
        while os.path.ismount(point):
            if subprocess.run(["umount", "-l", point], stderr=subprocess.DEVNULL).returncode:
                break


# ---- screenshots ---------------------------------------------------------------------

def screenshot(name):
    """Saves the whole display as SFX_WINE_DIR/screenshots/NAME.png; returns
    the path, or None when ImageMagick's import is missing or fails."""
    if shutil.which("import") is None:
        return None
    os.makedirs(screenshot_dir(), exist_ok=True)
    path = os.path.join(screenshot_dir(), name + ".png")
    env = environment()
    try:
        subprocess.run(["import", "-display", env["DISPLAY"], "-window", "root", path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    except subprocess.TimeoutExpired:
        return None
    return path if os.path.exists(path) else None


# ---- the test case base ----------------------------------------------------------------

def stretched_ms(timeout_ms):
    """A test's own window wait, stretched for the tier (the default already is)."""
    return timeout_ms if timeout_ms == WINDOW_WAIT_MS else timeout_ms * SLOWDOWN


class WineTestCase(unittest.TestCase):
    """A test that runs Windows programs under Wine. Each test gets a fresh
    work folder; programs it starts are killed when it ends; a failing test
    leaves a screenshot of the display in SFX_WINE_DIR/screenshots."""

    required_artifacts = (DRIVER,)

    @classmethod
    def setUpClass(cls):
        missing = missing_tools()
        if missing:
            raise unittest.SkipTest("not installed: " + ", ".join(missing))
        for name in cls.required_artifacts:
            if not os.path.exists(artifact(name)):
                raise unittest.SkipTest("not built: " + artifact(name))
        try:
            session()
        except TierUnavailable as reason:
            raise unittest.SkipTest("*** THE i386 WINE TIER IS SKIPPED: %s ***" % reason)

    def setUp(self):
        self.work = os.path.join(wine_dir(), "work", self.id())
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.programs = []
        self.program_name = None

    def tearDown(self):
        if self._failed():
            path = screenshot(self.id())
            if path:
                sys.stderr.write("screenshot: %s\n" % path)
            for program in self.programs:
                sys.stderr.write("output of %s:\n%s" % (program.name, program.output()))
        for program in self.programs:
            program.kill()

    def _failed(self):
        # The result holds this test's failures (and its sub-tests') by now;
        # the outcome's own flag is reset while tearDown runs.
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is None:
            return False
        for test, _ in list(result.errors) + list(result.failures):
            if test is self or getattr(test, "test_case", None) is self:
                return True
        return False

    # -- programs

    # -- drives

    def small_drive(self, letter, size):
        """Maps drive LETTER: to a fresh volume of SIZE bytes for this test;
        returns its host folder. The test is skipped where the volume cannot
        be mounted; it is unmounted when the test ends, failed or not (after
        the test's programs are killed)."""
        folder = os.path.join(wine_dir(), "volumes", letter.lower())
        self.addCleanup(unmount_small_volume, folder)
        try:
            mount_small_volume(folder, size)
        except VolumeUnavailable as reason:
            self.skipTest("no small volume on this machine: %s" % reason)
        self.addCleanup(unmap_drive, letter)
        return map_drive(letter, folder)

    def copy_program(self, source, name=None, folder=None):
        """Copies a program into the work folder under a name that is unique to
        this test (the driver finds this test's windows by it); returns the copy."""
        name = name or self.unique_name()
        folder = folder or self.work
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, name)
        shutil.copyfile(source, target)
        return target

    def unique_name(self):
        short = self.id().split(".")[-1][:40]
        return "t%d_%s.exe" % (os.getpid() % 100000, short)

    def start(self, exe, *args, **options):
        """Starts a program; one left running by an earlier (failed) step of
        the same test is killed first, so that its windows cannot answer."""
        for earlier in self.programs:
            earlier.kill()
        program = Program(exe, args, **options)
        self.programs.append(program)
        self.program_name = program.name
        return program

    def assertExits(self, program, code=0, timeout=None):
        result = program.wait(timeout)
        self.assertIsNotNone(result, "%s did not end within %ds" % (
            program.name, PROGRAM_TIMEOUT if timeout is None else timeout * SLOWDOWN))
        self.assertEqual(result, code, "exit code of " + program.name)

    # -- driver commands, restricted to the last program started

    def driver(self, *args, **options):
        options.setdefault("exe", self.program_name)
        return run_driver(*args, **options)

    def box(self, caption=PRODUCT_CAPTION, timeout_ms=WINDOW_WAIT_MS):
        report = self.driver("box", caption, stretched_ms(timeout_ms))
        self.assertTrue(report.ok, "no message box %r: %s" % (caption, report.text))
        return report

    def answer(self, button, caption=PRODUCT_CAPTION, timeout_ms=WINDOW_WAIT_MS):
        """Waits for a message box, presses BUTTON (id or text) and returns the
        report of the box as it was before the press."""
        report = self.driver("answer", caption, button, stretched_ms(timeout_ms))
        self.assertTrue(report.ok, "could not answer %r with %s: %s" % (caption, button,
                                                                       report.text))
        return report

    def assertBox(self, report, text, icon="none", buttons=("OK",), caption=PRODUCT_CAPTION,
                  owner=0):
        self.assertEqual(unescape(report["text"]), text)
        self.assertEqual(report["icon"], icon)
        self.assertEqual(report.button_texts(), list(buttons))
        self.assertEqual(unescape(report["caption"]), caption)
        if owner is not None:
            self.assertEqual(int(report["owner"], 16), owner)


# ---- command line -------------------------------------------------------------------------

def list_tests(modules):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    loader = unittest.TestLoader()

    def walk(suite):
        for item in suite:
            if isinstance(item, unittest.TestSuite):
                yield from walk(item)
            else:
                yield item.id()

    for module in modules:
        for ident in walk(loader.loadTestsFromName(module)):
            print(ident)


def run_test(ident):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    suite = unittest.TestLoader().loadTestsFromName(ident)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stderr).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.skipped and result.testsRun == len(result.skipped):
        return SKIPPED_EXIT_CODE
    return 0


def main(argv):
    if len(argv) >= 2 and argv[1] == "setup":
        if missing_tools():
            print("not installed: " + ", ".join(missing_tools()))
            return SKIPPED_EXIT_CODE
        try:
            state = setup()
        except TierUnavailable as reason:
            print("*** THE i386 WINE TIER IS SKIPPED: %s ***" % reason)
            return SKIPPED_EXIT_CODE
        print("display %s, prefix %s" % (state["display"], prefix_dir()))
        return 0
    if len(argv) >= 2 and argv[1] == "cleanup":
        cleanup()
        return 0
    if len(argv) >= 3 and argv[1] == "list":
        list_tests(argv[2:])
        return 0
    if len(argv) == 3 and argv[1] == "run":
        return run_test(argv[2])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""test_planted_dll.py -- libraries left beside a downloaded self-extractor
are never loaded. Our plantdll (whose DllMain leaves NAME.dll.loaded beside
itself and refuses the load) is copied under the names of the libraries that
the stub and the Browse dialog make Wine load, into the program's folder;
the stub runs, the Browse dialog opens and closes, and no marker appears.

What Wine shows, and what it cannot: the control, loadprobe, loading the
names by bare name without the guard, runs the planted dwmapi.dll,
propsys.dll and shcore.dll from its own folder, and with the guard (the
stub's SetDefaultDllDirectories call) none. Of these the folder picker
loads shcore.dll. The other libraries it loads (version, ole32, comctl32,
uxtheme, shlwapi, ...) Wine
takes as its own built-in ones by default even when a copy lies beside the
program: for those names the Browse case cannot fail under Wine.
Made to prefer native copies (DllOverrides), Wine loads a planted
version.dll while resolving its own USER32's imports, before the program's
first instruction, and its built-in SHELL32 delay-loads a planted ole32.dll
from the program's folder despite the restriction; on Windows both are
taken from the system folder (ole32 is a known library, and delay loads
follow the process's default directories).
"""

import os
import shutil

from sfximage import build_sfx, write_files
from winelib import DRIVER, I386, IDCANCEL, STUB, WineTestCase, artifact

PLANTED = "plantdll32.dll" if I386 else "plantdll.dll"
LOADPROBE = "loadprobe32.exe" if I386 else "loadprobe.exe"
DIALOG = {"window_class": "#32770", "has_control": 106}
BROWSE_BUTTON = 115
BROWSE_CAPTION = "Browse for Folder"
# What the stub and the folder picker make Wine load by name (seen with
# WINEDEBUG=+loaddll), and names the advisories on self-extractors list.
NAMES = ("version.dll", "uxtheme.dll", "cryptsp.dll", "dwmapi.dll", "propsys.dll",
         "comctl32.dll", "shlwapi.dll", "shcore.dll", "ole32.dll", "oleaut32.dll",
         "actxprxy.dll", "shell32.dll")
# The names Wine runs from a program's folder when asked by bare name.
LOADED_UNGUARDED = ["dwmapi.dll", "propsys.dll", "shcore.dll"]


class PlantedLibraries(WineTestCase):
    required_artifacts = (DRIVER, STUB, "sfx", PLANTED, LOADPROBE)

    def plant(self, folder):
        for name in NAMES:
            shutil.copyfile(artifact(PLANTED), os.path.join(folder, name))

    def loaded(self, folder):
        return sorted(name for name in NAMES
                      if os.path.exists(os.path.join(folder, name + ".loaded")))

    def probe(self, *args):
        folder = os.path.join(self.work, "probe" + "".join(args))
        os.makedirs(folder)
        self.plant(folder)
        program = self.start(self.copy_program(artifact(LOADPROBE), "loadprobe.exe", folder),
                             *(list(args) + list(NAMES)), cwd=folder)
        self.assertExits(program, 0)
        return self.loaded(folder), program.output()

    def test_control_without_the_guard_loads_planted_libraries(self):
        loaded, output = self.probe()
        self.assertEqual(loaded, LOADED_UNGUARDED, output)
        guarded, output = self.probe("-guard")
        self.assertEqual(guarded, [], output)

    def test_browse_loads_no_planted_library(self):
        folder = os.path.join(self.work, "downloads")
        os.makedirs(folder)
        source = write_files(os.path.join(self.work, "input"), {"a.txt": b"a"})
        exe = build_sfx(os.path.join(folder, self.unique_name()), source)
        self.plant(folder)
        program = self.start(exe, cwd=folder)
        self.assertTrue(self.driver("press", "*", BROWSE_BUTTON, **DIALOG).ok)
        self.assertTrue(self.driver("wait-window", BROWSE_CAPTION).ok)
        self.assertTrue(self.driver("press", BROWSE_CAPTION, IDCANCEL).ok)
        self.assertTrue(self.driver("press", "*", IDCANCEL, **DIALOG).ok)
        self.assertExits(program, 4)
        self.assertEqual(self.loaded(folder), [])

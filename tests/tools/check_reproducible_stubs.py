#!/usr/bin/env python3
"""The stubs build reproducibly: the same sources, copied to another
folder and built in another build tree, give byte-identical programs, and
neither carries a build time (the PE file header's TimeDateStamp is 0).

A second build of each stub is made in a temporary folder from a copy of
the source tree (at a different path, with fresh file times), with the
same toolchain files and build type as the presets, and compared with the
stubs in the output folder.

Usage: check_reproducible_stubs.py SOURCE_DIR OUT_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

STUBS = [("sfxstub32", "cmake/mingw-i686.cmake"), ("sfxstub64", "cmake/mingw-x86_64.cmake")]
COPIED = ["CMakeLists.txt", "cmake", "stub", "tools"]
SKIP = 77


def time_date_stamp(image):
    e_lfanew = struct.unpack_from("<I", image, 0x3C)[0]
    return struct.unpack_from("<I", image, e_lfanew + 8)[0]


def main():
    source, out = sys.argv[1], sys.argv[2]
    if not all(os.path.exists(os.path.join(out, f"{name}.exe")) for name, _ in STUBS):
        print("the stubs are not built (make win32 win64)")
        return SKIP
    failures = []
    with tempfile.TemporaryDirectory(prefix="sfx-repro-") as work:
        copy = os.path.join(work, "elsewhere", "source")
        for item in COPIED:
            origin = os.path.join(source, item)
            if os.path.isdir(origin):
                shutil.copytree(origin, os.path.join(copy, item))  # new times
            else:
                os.makedirs(copy, exist_ok=True)
                shutil.copy(origin, os.path.join(copy, item))
        for name, toolchain in STUBS:
            build, second = os.path.join(work, f"build-{name}"), os.path.join(work, "out")
            subprocess.run(["cmake", "-S", copy, "-B", build, "-G", "Ninja",
                            "--toolchain", os.path.join(copy, toolchain),
                            "-DCMAKE_BUILD_TYPE=MinSizeRel", f"-DSFX_OUT_DIR={second}"],
                           check=True, stdout=subprocess.DEVNULL)
            subprocess.run(["cmake", "--build", build, "--target", name, "-j", "2"],
                           check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(out, f"{name}.exe"), "rb") as f:
                first_bytes = f.read()
            with open(os.path.join(second, f"{name}.exe"), "rb") as f:
                second_bytes = f.read()
            if first_bytes != second_bytes:
                at = next((i for i, (a, b) in enumerate(zip(first_bytes, second_bytes)) if a != b),
                          min(len(first_bytes), len(second_bytes)))
                failures.append(f"{name}: a second build differs from byte {at:#x} "
                                f"({len(first_bytes)} and {len(second_bytes)} bytes)")
            if time_date_stamp(first_bytes) != 0:
                failures.append(f"{name}: TimeDateStamp {time_date_stamp(first_bytes):#x}, not 0")
            print(f"{name}: {len(first_bytes)} bytes, built twice")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

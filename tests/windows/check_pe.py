#!/usr/bin/env python3
"""Static checks of the Windows programs, with the MinGW-w64 objdump.

The 32-bit build cannot run here, so it is checked from its files: each
program is of its bitness, imports system DLLs only, and the 32-bit test
double of the LCD library exports only stdcall-decorated names, as a real
32-bit build of the library does.

The release zip, when given, must hold both programs, each of its bitness,
with the font, the licences, the note on which program to start and the
simulator's export script (folder export).

Usage: check_pe.py MINGW32_BUILD MINGW_BUILD [RELEASE_ZIP]
"""

import re
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

# DLLs every Windows has; anything else would have to ship with the program.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "comctl32.dll",
               "ws2_32.dll", "mswsock.dll", "advapi32.dll", "msvcrt.dll", "ole32.dll", "shlwapi.dll"}
LIBRARY_FUNCTIONS = {"lgLcdInit": 0, "lgLcdConnectA": 4, "lgLcdEnumerate": 12, "lgLcdOpen": 4,
                     "lgLcdUpdateBitmap": 12}
OBJDUMP = {32: "i686-w64-mingw32-objdump", 64: "x86_64-w64-mingw32-objdump"}
FORMAT = {32: "pei-i386", 64: "pei-x86-64"}


class Failure(Exception):
    pass


def objdump(bits, *args):
    return subprocess.run([OBJDUMP[bits], *args], capture_output=True, text=True, check=True,
                          timeout=60).stdout


def check_format(path, bits):
    header = objdump(bits, "-f", str(path))
    if f"file format {FORMAT[bits]}" not in header:
        raise Failure(f"{path} is not {FORMAT[bits]}:\n{header}")


def imports(path, bits):
    return {name.lower() for name in re.findall(r"DLL Name: (\S+)", objdump(bits, "-p", str(path)))}


def exports(path, bits):
    """Names in the export table ("[Ordinal/Name Pointer] Table" rows)."""
    text = objdump(bits, "-p", str(path))
    table = text.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) < 2:
        return []
    names = []
    for line in table[1].splitlines()[1:]:
        match = re.match(r"\s*\[\s*\d+\]\s+\+?\s*(?:base\[\s*\d+\]\s+)?(?:[0-9a-fx]+\s+)?(\S+)$",
                         line)
        if not match:
            break
        names.append(match.group(1))
    return names


def check_program(path, bits):
    check_format(path, bits)
    foreign = imports(path, bits) - SYSTEM_DLLS
    if foreign:
        raise Failure(f"{path} imports DLLs that are not part of Windows: {sorted(foreign)}")


def check_decorated_library(path):
    check_format(path, 32)
    names = exports(path, 32)
    expected = {f"{name}@{size}" for name, size in LIBRARY_FUNCTIONS.items()}
    # MinGW writes the decoration without the leading underscore, MSVC with it.
    found = {name.lstrip("_") for name in names}
    if found != expected or len(names) != len(expected):
        raise Failure(f"{path} exports {names}, not only the decorated {sorted(expected)}")


def check_zip(path):
    expected = {"tavolir.exe", "tavolir64.exe", "wine-tahoma-9.bdf", "README-windows.txt",
                "LICENSE", "COPYING.LGPL-2.1", "FONT.md", "export/TavolirExport.lua",
                "export/TavolirExportSettings.lua"}
    with zipfile.ZipFile(path) as archive, tempfile.TemporaryDirectory() as folder:
        missing = expected - set(archive.namelist())
        if missing:
            raise Failure(f"{path} lacks {sorted(missing)}")
        check_program(Path(archive.extract("tavolir.exe", folder)), 32)
        check_program(Path(archive.extract("tavolir64.exe", folder)), 64)


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    build32, build64 = Path(sys.argv[1]), Path(sys.argv[2])
    checks = [
        ("32-bit tavolir.exe", lambda: check_program(build32 / "tavolir.exe", 32)),
        ("64-bit tavolir64.exe", lambda: check_program(build64 / "tavolir64.exe", 64)),
        ("32-bit LCD library double",
         lambda: check_decorated_library(build32 / "tests" / "stub" / "lgLcdLibWrapper.dll")),
    ]
    if len(sys.argv) == 4:
        checks.append(("release zip", lambda: check_zip(Path(sys.argv[3]))))
    failed = 0
    for what, check in checks:
        try:
            check()
            print(f"PASS {what}")
        except (Failure, subprocess.CalledProcessError, OSError, zipfile.BadZipFile,
                KeyError) as error:
            failed += 1
            print(f"FAIL {what}: {error}")
    print(f"PE checks: {len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

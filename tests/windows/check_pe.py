#!/usr/bin/env python3
"""Static checks of the Windows programs, with the MinGW-w64 objdump.

The 32-bit build cannot run here, so it is checked from its files: each
program is of its bitness, imports system DLLs only, carries an application
manifest (per-monitor DPI awareness, common controls 6, no elevation), and the
32-bit test double of the LCD library exports only stdcall-decorated names, as
a real 32-bit build of the library does.

The release zip, when given, must hold both programs, each of its bitness,
with the font, the licences, the simulator's export script (folder export) and
the user's readme: Windows line endings, and the keys, options and the
uninstall in it.

Usage: check_pe.py MINGW32_BUILD MINGW_BUILD [RELEASE_ZIP]
"""

import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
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


def resources(path):
    """The resources of a PE file: {(type, id): bytes} (numeric ids only)."""
    data = Path(path).read_bytes()
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        raise Failure(f"{path} is no PE file")
    sections, optional_size = struct.unpack_from("<H", data, header + 6)[0], \
        struct.unpack_from("<H", data, header + 20)[0]
    optional = header + 24
    pe32 = struct.unpack_from("<H", data, optional)[0] == 0x10B
    directory = optional + (96 if pe32 else 112) + 2 * 8  # the resource table's entry
    table_rva = struct.unpack_from("<I", data, directory)[0]
    table = None
    for index in range(sections):
        _, virtual_size, address, raw_size, raw = struct.unpack_from(
            "<8sIIII", data, optional + optional_size + 40 * index)
        if address <= table_rva < address + max(virtual_size, raw_size):
            table, to_file = raw + table_rva - address, raw - address
    if table is None:
        return {}

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", data, table + offset + 12)
        for k in range(named + numbered):
            yield struct.unpack_from("<II", data, table + offset + 16 + 8 * k)

    found = {}
    for kind, kinds in entries(0):
        for ident, idents in entries(kinds & 0x7FFFFFFF):
            for _, leaf in entries(idents & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, table + leaf)
                found[(kind, ident)] = data[to_file + rva:to_file + rva + size]
    return found


def check_manifest(path):
    """The process manifest (RT_MANIFEST 24, id 1) asks for per-monitor DPI
    awareness, common controls 6 and no elevation."""
    manifest = resources(path).get((24, 1))
    if manifest is None:
        raise Failure(f"{path} carries no application manifest")
    root = ElementTree.fromstring(manifest)
    text = {element.tag.split("}")[-1]: (element.text or "").strip() for element in root.iter()}
    if text.get("dpiAware") != "true/pm" or "PerMonitorV2" not in text.get("dpiAwareness", ""):
        raise Failure(f"{path}: the manifest asks for no per-monitor DPI awareness")
    controls = [element for element in root.iter() if element.get("name") ==
                "Microsoft.Windows.Common-Controls"]
    if not controls or controls[0].get("version") != "6.0.0.0":
        raise Failure(f"{path}: the manifest does not ask for common controls 6")
    levels = [element.get("level") for element in root.iter()
              if element.tag.endswith("requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        raise Failure(f"{path}: the manifest's execution level is {levels}, not asInvoker")


def check_program(path, bits):
    check_format(path, bits)
    foreign = imports(path, bits) - SYSTEM_DLLS
    if foreign:
        raise Failure(f"{path} imports DLLs that are not part of Windows: {sorted(foreign)}")
    check_manifest(path)


# What the user's readme must tell.
README_MUST_SAY = ["-zumtax", "--web", "--port", "Soft keys", "Previous", "Play/Pause",
                   "settings.ini", "Uninstall", "Connect your simulator"]


def check_readme(text, where):
    if re.search(rb"(?<!\r)\n", text) or re.search(rb"\r(?!\n)", text):
        raise Failure(f"{where}: a line does not end with CR LF")
    missing = [words for words in README_MUST_SAY if words.encode() not in text]
    if missing:
        raise Failure(f"{where} does not tell {missing}")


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
        check_readme(archive.read("README-windows.txt"), f"{path}: README-windows.txt")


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

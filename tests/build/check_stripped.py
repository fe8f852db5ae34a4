#!/usr/bin/env python3
"""The shipped programs leave the build stripped, with their debug information beside them.

For each program folder given, every shipped program (Helper.exe, PostSetup.exe,
Update.exe) must carry no DWARF section and no symbol table, and must name its debug file
in a .gnu_debuglink section: the file "<program>.debug" beside it, holding the DWARF
sections, with the CRC-32 the link records. With --doc PAGE, the sizes that the page's
table marked <!-- doc-test shipped-sizes --> gives for the programs of the first folder
(the shipped 32-bit build) must be within a tenth of the built sizes.
"""
import argparse
import pathlib
import re
import subprocess
import sys
import zlib

SHIPPED = ("Helper.exe", "PostSetup.exe", "Update.exe")
MARK = re.compile(r"^\s*<!-- doc-test shipped-sizes -->\s*$")


def objdump_for(folder):
    return "i686-w64-mingw32-objdump" if "win32" in str(folder) else "x86_64-w64-mingw32-objdump"


def sections(objdump, path):
    out = subprocess.run([objdump, "-h", str(path)], capture_output=True, text=True, check=True).stdout
    return re.findall(r"^\s*\d+\s+(\S+)\s", out, re.M)


def symbols_stripped(objdump, path):
    """The image's characteristics say that its COFF symbol table is gone."""
    out = subprocess.run([objdump, "-p", str(path)], capture_output=True, text=True, check=True).stdout
    return re.search(r"^\s+symbols stripped$", out, re.M) is not None


def debuglink(objdump, path):
    """The file name and CRC-32 that the program's .gnu_debuglink section records."""
    out = subprocess.run([objdump, "-s", "-j", ".gnu_debuglink", str(path)], capture_output=True, text=True,
                         check=True).stdout
    data = bytearray()
    for line in out.splitlines():
        m = re.match(r"^\s*[0-9a-f]+ ((?:[0-9a-f]{2,8} ){1,4})", line)
        if m:
            data += bytes.fromhex("".join(m.group(1).split()))
    name_end = data.find(b"\0")
    if name_end < 0 or len(data) < 4:
        return None, None
    crc_at = (name_end + 4) & ~3  # the name, its NUL, padding to four bytes, then the CRC
    return data[:name_end].decode("ascii", "replace"), int.from_bytes(data[crc_at:crc_at + 4], "little")


def check_folder(folder):
    problems = []
    objdump = objdump_for(folder)
    for name in SHIPPED:
        program = folder / name
        debug = folder / (name + ".debug")
        if not program.is_file():
            problems.append(f"{program}: missing")
            continue
        found = sections(objdump, program)
        dwarf = [s for s in found if s.startswith(".debug")]
        if dwarf:
            problems.append(f"{program}: still carries {', '.join(dwarf)}")
        if not symbols_stripped(objdump, program):
            problems.append(f"{program}: still carries a symbol table")
        if ".gnu_debuglink" not in found:
            problems.append(f"{program}: no .gnu_debuglink section")
            continue
        link, crc = debuglink(objdump, program)
        if link != debug.name:
            problems.append(f"{program}: links {link!r}, not {debug.name!r}")
        if not debug.is_file():
            problems.append(f"{debug}: missing")
            continue
        if crc != zlib.crc32(debug.read_bytes()):
            problems.append(f"{program}: the link's CRC does not match {debug.name}")
        if ".debug_info" not in sections(objdump, debug):
            problems.append(f"{debug}: no .debug_info")
        print(f"{program}: {program.stat().st_size} bytes, debug information {debug.stat().st_size} bytes")
    return problems


def documented_sizes(page):
    """{program: size in bytes} from the marked table: | `Helper.exe` | 374 KB | ..."""
    lines = page.read_text(encoding="utf-8").splitlines()
    for i, line in enumerate(lines):
        if not MARK.match(line):
            continue
        rows = [l for l in lines[i + 1:] if l.strip()]
        sizes = {}
        for row in rows[2:]:
            if not row.strip().startswith("|"):
                break
            cells = [c.strip() for c in row.strip().strip("|").split("|")]
            name = cells[0].strip("`")
            m = re.fullmatch(r"([\d,]+) KB", cells[1])
            sizes[name] = int(m.group(1).replace(",", "")) * 1024 if m else None
        return sizes
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folders", nargs="+", type=pathlib.Path)
    parser.add_argument("--doc", type=pathlib.Path)
    args = parser.parse_args()
    problems = []
    for folder in args.folders:
        problems += check_folder(folder)
    if args.doc:
        sizes = documented_sizes(args.doc)
        if sizes is None:
            problems.append(f"{args.doc}: no table marked shipped-sizes")
        else:
            if set(sizes) != set(SHIPPED):
                problems.append(f"{args.doc}: the sizes table lists {sorted(sizes)}, not {sorted(SHIPPED)}")
            for name, documented in sizes.items():
                path = args.folders[0] / name
                if documented is None or not path.is_file():
                    problems.append(f"{args.doc}: no size in KB for {name}, or no such program")
                    continue
                built = path.stat().st_size
                if abs(built - documented) > documented / 10:
                    problems.append(f"{args.doc}: {name} is given as {documented // 1024} KB, "
                                    f"but is {built} bytes ({round(built / 1024)} KB)")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

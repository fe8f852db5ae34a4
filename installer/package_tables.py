#!/usr/bin/env python3
"""What build-package.sh works out for the package's tables that wixl leaves out.

    package_tables.py product-code <version>
        The product code of that version: a name-based UUID (SHA-1) in the namespace of the
        upgrade code, from the version's first three fields only. Windows Installer tells
        versions apart by those three, so a rebuild that raises only the fourth is the same
        product (installed over the release it is refused, 1638, or applied as a minor
        update), never a second product beside it.

    package_tables.py complete <package.msi>
        Fills the File table's Version and Language of every file in the package that has
        a version resource, from that resource (its fixed part's file version, its translations'
        languages), and takes those files out of MsiFileHash, which is for unversioned files
        only. Gives every File, Directory and RemoveFile name that is no valid short (8.3)
        name a short form, as "SHORT~1.EXT|long name" (validation rule ICE03).

The version resource is read from the file's own bytes (the PE resource directory,
VS_VERSIONINFO, VS_FIXEDFILEINFO, the Translation value), so that the build needs no
Windows and no outside library.
"""
import os
import struct
import subprocess
import sys
import tempfile
import uuid

UPGRADE_CODE = "5E0C7A2B-93D4-4C1E-A6F8-2B7D41C9E305"
RT_VERSION = 16
FIXED_SIGNATURE = 0xFEEF04BD


def product_code(version):
    fields = version.split(".")
    if len(fields) < 3 or not all(f.isdigit() for f in fields):
        raise ValueError(f"not a version of three or four numbers: {version}")
    name = "Orvane Parcel Studio 2 " + ".".join(fields[:3])
    return "{" + str(uuid.uuid5(uuid.UUID(UPGRADE_CODE), name)).upper() + "}"


# --- Version resources -------------------------------------------------------------------

class NotAnImage(Exception):
    pass


def _u16(data, at):
    if at < 0 or at + 2 > len(data):
        raise NotAnImage(f"offset {at} outside the file")
    return struct.unpack_from("<H", data, at)[0]


def _u32(data, at):
    if at < 0 or at + 4 > len(data):
        raise NotAnImage(f"offset {at} outside the file")
    return struct.unpack_from("<I", data, at)[0]


def _version_block(data):
    """The bytes of the image's first version resource, or None when it has none."""
    if data[:2] != b"MZ":
        return None
    pe = _u32(data, 0x3C)
    if pe + 4 > len(data):
        raise NotAnImage("the PE header lies past the file's end")
    if data[pe:pe + 4] != b"PE\0\0":
        return None  # a DOS program, or an image of another kind
    coff = pe + 4
    sections_count = _u16(data, coff + 2)
    optional_size = _u16(data, coff + 16)
    optional = coff + 20
    magic = _u16(data, optional)
    if magic == 0x10B:
        directories = optional + 96
    elif magic == 0x20B:
        directories = optional + 112
    else:
        raise NotAnImage(f"optional header magic {magic:#x}")
    if _u32(data, directories - 4) < 3:
        return None
    resources_rva = _u32(data, directories + 2 * 8)
    if resources_rva == 0:
        return None
    sections = []
    for i in range(sections_count):
        at = optional + optional_size + 40 * i
        sections.append((_u32(data, at + 12), max(_u32(data, at + 8), _u32(data, at + 16)),
                         _u32(data, at + 20)))

    def offset(rva):
        for address, size, raw in sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise NotAnImage(f"address {rva:#x} in no section")

    root = offset(resources_rva)

    def entries(directory):
        count = _u16(data, directory + 12) + _u16(data, directory + 14)
        return [(_u32(data, directory + 16 + 8 * i), _u32(data, directory + 20 + 8 * i)) for i in range(count)]

    def subdirectory(target):
        if not target & 0x80000000:
            raise NotAnImage("a resource leaf where a directory belongs")
        return root + (target & 0x7FFFFFFF)

    for name, target in entries(root):
        if name != RT_VERSION:
            continue
        # type -> name (VS_VERSION_INFO, 1) -> language -> data entry
        names = entries(subdirectory(target))
        if not names:
            return None
        languages = entries(subdirectory(names[0][1]))
        if not languages or languages[0][1] & 0x80000000:
            raise NotAnImage("no version resource data")
        entry = root + languages[0][1]
        start, size = offset(_u32(data, entry)), _u32(data, entry + 4)
        if start + size > len(data):
            raise NotAnImage("the version resource runs past the file's end")
        return data[start:start + size]
    return None


def _blocks(block, start, end):
    """The child blocks of a version resource block between start and end: (key, value
    offset, value length in bytes or units, type, child start, block end) each."""
    at = start
    while at + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        if length == 0:
            break
        block_end = min(at + length, end)
        key_end = at + 6
        while key_end + 2 <= block_end and block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = block[at + 6:key_end].decode("utf-16-le")
        value = (key_end + 2 + 3) & ~3
        yield key, value, value_length, kind, block_end
        at = (block_end + 3) & ~3


def file_version(path):
    """(version "a.b.c.d", [language ids]) from the file's version resource, or None when
    it has none. Raises NotAnImage when the file claims one that cannot be read."""
    with open(path, "rb") as f:
        data = f.read()
    block = _version_block(data)
    if block is None:
        return None
    top = list(_blocks(block, 0, len(block)))
    if not top or top[0][0] != "VS_VERSION_INFO" or top[0][2] < 52:
        raise NotAnImage("no VS_VERSION_INFO with a fixed part")
    _, fixed, _, _, top_end = top[0]
    signature, _, ms, ls = struct.unpack_from("<IIII", block, fixed)
    if signature != FIXED_SIGNATURE:
        raise NotAnImage(f"fixed part signature {signature:#x}")
    version = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    languages = []
    children = (fixed + 52 + 3) & ~3
    for key, value, _, _, end in _blocks(block, children, top_end):
        if key != "VarFileInfo":
            continue
        for var_key, var_value, var_length, _, _ in _blocks(block, value, end):
            if var_key != "Translation":
                continue
            for i in range(var_length // 4):
                language = struct.unpack_from("<H", block, var_value + 4 * i)[0]
                if language not in languages:
                    languages.append(language)
    return version, languages


# --- Short names (ICE03) -----------------------------------------------------------------

# Characters no file name may hold; a short name may hold no blank and no "+ , ; = [ ]"
# either. "*" and "?" stand in RemoveFile names as wildcards.
LONG_INVALID = set('\\/:*?"<>|')
SHORT_INVALID = LONG_INVALID | set(" +,;=[]")


def valid_short(name, wildcards=False):
    invalid = SHORT_INVALID - ({"*", "?"} if wildcards else set())
    if not name or name in (".", "..") or any(c in invalid or ord(c) < 32 for c in name):
        return False
    stem, dot, extension = name.partition(".")
    return 1 <= len(stem) <= 8 and (not dot or 1 <= len(extension) <= 3) and "." not in extension


def valid_long(name, wildcards=False):
    invalid = LONG_INVALID - ({"*", "?"} if wildcards else set())
    return bool(name) and not any(c in invalid or ord(c) < 32 for c in name) and name.strip(" .") != ""


def short_form(name, taken, wildcards=False):
    """The name's short form: itself when it is a valid short name, else "STEM~N.EXT"
    (the usable characters of the name before its last dot, cut to leave room for "~N",
    and the first three of the part after it), N the first number that gives a name not
    in taken (upper-case names)."""
    if valid_short(name, wildcards):
        return name

    def usable(text):
        return "".join(c for c in text.upper()
                       if (c not in SHORT_INVALID or (wildcards and c in "*?")) and c != "." and ord(c) >= 32)

    stem, dot, extension = name.rpartition(".")
    if not dot:
        stem, extension = name, ""
    stem, extension = usable(stem) or "_", usable(extension)[:3]
    for n in range(1, 100000):
        suffix = f"~{n}"
        candidate = stem[:8 - len(suffix)] + suffix + (f".{extension}" if extension else "")
        if candidate.upper() not in taken:
            return candidate
    raise ValueError(f"no short name left for {name}")


# --- Tables ------------------------------------------------------------------------------

def export(msi, table):
    """A table as msiinfo exports it: its three header lines and its rows (lists)."""
    text = subprocess.run(["msiinfo", "export", msi, table], check=True, capture_output=True,
                          text=True).stdout.replace("\r\n", "\n")
    lines = text.split("\n")
    return lines[:3], [line.split("\t") for line in lines[3:] if line]


def packed_files(msi, folder):
    """Extracts the package's files into folder: {file name: path}. Every file name of
    the package is its own."""
    subprocess.run(["msiextract", "-C", folder, msi], check=True, capture_output=True)
    paths = {}
    for directory, _, names in os.walk(folder):
        for name in names:
            if name in paths:
                raise ValueError(f"two files named {name} in {msi}")
            paths[name] = os.path.join(directory, name)
    return paths


def complete(msi):
    tables = {name: export(msi, name) for name in ("File", "MsiFileHash", "Directory", "RemoveFile")}
    file_header, files = tables["File"]
    columns = file_header[0].split("\t")
    name_at, version_at, language_at, component_at = (columns.index(c) for c in
                                                      ("FileName", "Version", "Language", "Component_"))
    versioned = set()
    with tempfile.TemporaryDirectory() as extracted:
        paths = packed_files(msi, extracted)
        found = {row[0]: file_version(paths[row[name_at].split("|")[-1]]) for row in files}
    for row in files:
        if found[row[0]]:
            version, languages = found[row[0]]
            row[version_at] = version
            row[language_at] = ",".join(str(language) for language in languages)
            versioned.add(row[0])

    hash_header, hashes = tables["MsiFileHash"]
    hashes = [row for row in hashes if row[0] not in versioned]

    # Short names are unique within their folder, where files, removed files and
    # sub-folders share one set of names; a long name met twice in a folder keeps its
    # first short form.
    components = {row[0]: row[2] for row in export(msi, "Component")[1]}
    taken = {}

    def shorten(text, folder, wildcards=False):
        long_name = text.split("|")[-1]
        if not valid_long(long_name, wildcards):
            raise ValueError(f"not a valid file name: {long_name!r}")
        names = taken.setdefault(folder, {})
        if long_name.upper() not in names:
            names[long_name.upper()] = short_form(long_name, {s.upper() for s in names.values()}, wildcards)
        short = names[long_name.upper()]
        return short if short == long_name else f"{short}|{long_name}"

    for row in files:
        row[name_at] = shorten(row[name_at], components[row[component_at]])
    remove_header, removed = tables["RemoveFile"]
    remove_columns = remove_header[0].split("\t")
    removed_name_at, folder_at = remove_columns.index("FileName"), remove_columns.index("DirProperty")
    for row in removed:
        if row[removed_name_at]:
            row[removed_name_at] = shorten(row[removed_name_at], row[folder_at], wildcards=True)
    directory_header, directories = tables["Directory"]
    for row in directories:
        # DefaultDir: "target[:source]"; "." and the root's SourceDir name no folder.
        parts = []
        for part in row[2].split(":"):
            if part in (".", "SourceDir") or "|" in part:
                parts.append(part)
            else:
                parts.append(shorten(part, row[1]))
        row[2] = ":".join(parts)

    with tempfile.TemporaryDirectory() as work:
        imports = []
        for name, header, rows in (("File", file_header, files), ("MsiFileHash", hash_header, hashes),
                                   ("Directory", directory_header, directories),
                                   ("RemoveFile", remove_header, removed)):
            path = os.path.join(work, f"{name}.idt")
            with open(path, "w", encoding="utf-8", newline="\r\n") as f:
                f.write("\n".join(header + ["\t".join(row) for row in rows]) + "\n")
            imports += ["-i", path]
        subprocess.run(["msibuild", msi] + imports, check=True)


def main(argv):
    if len(argv) == 3 and argv[1] == "product-code":
        print(product_code(argv[2]))
        return 0
    if len(argv) == 3 and argv[1] == "complete":
        complete(argv[2])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Reads the built installers' tables (msiinfo export) and the files packed in them
(msiextract), and checks them against the rules Windows Installer applies, which Wine's
msiexec is too lenient to show: what each package holds; where each custom action sits in
the sequences, with its type and condition; how a package replaces an older version (the
Upgrade table, RemoveExistingProducts and the file versioning rules, which need each
versioned file's version in the File table); that a rebuild raising only the fourth
version field is the same product (FindRelatedProducts compares three fields); the
registry search that decides whether "D" runs (AppSearch, RegLocator, in the 32-bit
view); the data folder's path, set inside the package; and validation rule ICE03 on
file and folder names (short names). The release package has the project's version; the
upgrade package, the next release, the same with the third field raised by one (and
programs built with that version); the rebuild package, the release's programs packed as
the project's version with the fourth field raised by one.

    check_tables.py <ParcelStudio.msi> <ParcelStudioUpgrade.msi> <ParcelStudioRebuild.msi>
                    <top CMakeLists.txt>

check_tables_bites.py shows that every check here can fail.
"""
import inspect
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "installer"))
import package_tables  # noqa: E402  (the version resource reader the build uses)

# Custom action type bits (the CustomAction table's Type column).
DLL_IN_BINARY = 1       # Source: a Binary table entry; Target: the DLL's entry point
EXE_IN_DIRECTORY = 34   # Source: a directory, the working folder; Target: the command line
SET_PROPERTY = 51       # Source: a property; Target: its new value (formatted)
BASE_MASK = 0x3F
CONTINUE = 0x40         # the exit code is ignored
ASYNC = 0x80            # not waited for
ROLLBACK = 0x100
COMMIT = 0x200
IN_SCRIPT = 0x400       # deferred: runs in the installation script
NO_IMPERSONATE = 0x800  # runs with the installer's own rights

CLASS_KEY = r"CLSID\{2D360200-FFF5-11d1-8D03-00A0C959BC0A}"

# Each custom action: its type (base, deferred, impersonated, waited for, exit code
# checked), working folder or source, target, condition, the sequences it is in, and the
# standard actions it must come after and before (each must be in the sequence).
ACTIONS = [
    dict(name="PostSetupInstall", base=EXE_IN_DIRECTORY, deferred=True, impersonated=False, waited=True,
         checked=True, source="INSTALLDIR", target='"[INSTALLDIR]PostSetup.exe" I', condition="$PostSetup=3",
         after=["InstallFiles", "CreateFolders"], before=["InstallFinalize"]),
    dict(name="PostSetupDhtmlEdit", base=EXE_IN_DIRECTORY, deferred=False, impersonated=True, waited=False,
         checked=False, source="INSTALLDIR", target='"[INSTALLDIR]PostSetup.exe" D',
         condition="$PostSetup=3 AND NOT Installed AND NOT DHTMLEDITFOUND", after=["AppSearch", "InstallFinalize"],
         before=[]),
    dict(name="PostSetupUninstall", base=EXE_IN_DIRECTORY, deferred=True, impersonated=False, waited=True,
         checked=False, source="WindowsVolume", target='"[INSTALLDIR]PostSetup.exe" U',
         condition="$PostSetup=2 AND NOT UPGRADINGPRODUCTCODE", after=["InstallInitialize", "ProcessComponents"],
         before=["RemoveFiles", "RemoveFolders"]),
    dict(name="CheckApplicationClosed", base=DLL_IN_BINARY, deferred=False, impersonated=True, waited=True,
         checked=True, source="InstallerActions", target="CheckApplicationClosed", condition="$Application=2",
         after=["CostFinalize"], before=["InstallInitialize"]),
    dict(name="RemoveHelperRunEntry", base=DLL_IN_BINARY, deferred=True, impersonated=False, waited=True,
         checked=True, source="InstallerActions", target="RemoveHelperRunEntry", condition="$Helper=2",
         after=["InstallInitialize"], before=["RemoveFiles"]),
    # The data folder and its parent, from the variable from which PostSetup builds the
    # path it grants, over any value from the command line, before the folders' paths are
    # fixed; in both sequences.
    dict(name="SetDataParentFolder", base=SET_PROPERTY, deferred=False, impersonated=True, waited=True,
         checked=True, source="OrvaneDataFolder", target="[%ALLUSERSPROFILE]\\Orvane\\", condition="",
         after=["CostInitialize"], before=["CostFinalize"], ui=True),
    dict(name="SetDataFolder", base=SET_PROPERTY, deferred=False, impersonated=True, waited=True, checked=True,
         source="DATADIR", target="[%ALLUSERSPROFILE]\\Orvane\\Parcel Studio2\\", condition="",
         after=["CostInitialize"], before=["CostFinalize"], ui=True),
]

# The installed files: name in the install folder, component.
FILES = {
    "Helper.exe": "Helper",
    "Update.exe": "UpdateAgent",
    "PostSetup.exe": "PostSetup",
    "mres000.dll": "EnglishTexts",
    "AppStandIn.exe": "Application",
    "vcredist_x86.exe": "RuntimeInstaller",
    "DhtmlEd.msi": "DhtmlEditPackage",
}
# Our programs, which carry the version they are built with.
PROGRAMS = ("Helper.exe", "Update.exe", "PostSetup.exe")

UPGRADE_CODE = "{5E0C7A2B-93D4-4C1E-A6F8-2B7D41C9E305}"
# Upgrade table Attributes bits.
ONLY_DETECT = 2
INCLUDE_MINIMUM = 0x100
INCLUDE_MAXIMUM = 0x200
# The Error table's entry that CheckApplicationClosed shows.
APPLICATION_RUNNING_ERROR = "25001"

# ICE03: a name in the File, Directory and RemoveFile tables is a valid short name, or
# "short|long" with a valid short name and a valid long name. RemoveFile names may hold
# the wildcards * and ?.
SHORT_NAME = r'[^\\/:*?"<>|+,;=\[\] .\x00-\x1f]{1,8}(\.[^\\/:*?"<>|+,;=\[\] .\x00-\x1f]{1,3})?'
LONG_NAME = r'[^\\/:*?"<>|\x00-\x1f]*[^\\/:*?"<>|\x00-\x1f .][^\\/:*?"<>|\x00-\x1f]*'


def valid_name(name, wildcards=False):
    short, bar, long_name = name.partition("|")
    if wildcards:
        short_rule, long_rule = (rule.replace("*?", "") for rule in (SHORT_NAME, LONG_NAME))
    else:
        short_rule, long_rule = SHORT_NAME, LONG_NAME
    if not re.fullmatch(short_rule, short):
        return False
    return not bar or re.fullmatch(long_rule, long_name) is not None


class Checker:
    """Collects failed checks, each with the line of the check that failed."""

    def __init__(self):
        self.failures = []

    def __call__(self, condition, message):
        if not condition:
            self.failures.append((inspect.currentframe().f_back.f_lineno, message))


class Package:
    """A package's tables (name -> list of rows as dictionaries), its summary, and the
    version resource of each packed file (file name -> (version, languages) or None)."""

    def __init__(self, path, tables, summary, versions):
        self.path, self.tables, self.summary, self.versions = path, tables, summary, versions

    def rows(self, name):
        return self.tables.get(name, [])


TABLES = ("Property", "Directory", "CreateFolder", "File", "Component", "RemoveFile", "MsiFileHash",
          "CustomAction", "InstallExecuteSequence", "InstallUISequence", "Upgrade", "LaunchCondition",
          "AppSearch", "RegLocator", "Signature", "Binary", "Error")


def export(msi, name):
    """The rows of a table as dictionaries (msiinfo export: names, types, key line, rows).
    A table with streams (Binary) also writes them into a folder of that name in the
    current folder: the export runs in a folder of its own."""
    with tempfile.TemporaryDirectory() as work:
        text = subprocess.run(["msiinfo", "export", os.path.abspath(msi), name], check=True, capture_output=True,
                              text=True, cwd=work).stdout
    lines = text.replace("\r\n", "\n").split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def read_package(msi):
    tables = {name: export(msi, name) for name in TABLES}
    summary = subprocess.run(["msiinfo", "suminfo", msi], check=True, capture_output=True, text=True).stdout
    with tempfile.TemporaryDirectory() as folder:
        versions = {name: package_tables.file_version(path)
                    for name, path in package_tables.packed_files(msi, folder).items()}
    return Package(msi, tables, summary, versions)


def sequence_numbers(package, table):
    return {r["Action"]: int(r["Sequence"]) for r in package.rows(table)}


def check_upgrade(check, package, version, properties, number):
    """The package replaces every older version with its upgrade code, after its own files
    are in place, and refuses to install over a newer one."""
    msi = package.path
    rows = package.rows("Upgrade")
    check(properties.get("UpgradeCode") == UPGRADE_CODE, f"upgrade code {properties.get('UpgradeCode')}")
    check(all(r["UpgradeCode"] == UPGRADE_CODE for r in rows), f"{msi}: another upgrade code in {rows}")
    older = [r for r in rows if not int(r["Attributes"]) & ONLY_DETECT]
    newer = [r for r in rows if int(r["Attributes"]) & ONLY_DETECT]
    check(len(older) == 1 and older[0]["VersionMin"] == "" and older[0]["VersionMax"] == version
          and not int(older[0]["Attributes"]) & INCLUDE_MAXIMUM and older[0]["Remove"] == "",
          f"{msi}: the versions removed are not all those below {version}: {older}")
    check(len(newer) == 1 and newer[0]["VersionMin"] == version and newer[0]["VersionMax"] == ""
          and not int(newer[0]["Attributes"]) & INCLUDE_MINIMUM,
          f"{msi}: the newer versions are not detected from {version} on: {newer}")
    # The found products' properties pass from the client to the installation proper
    # (per machine) only when they are secure.
    secure = properties.get("SecureCustomProperties", "").split(";")
    for row in rows:
        check(row["ActionProperty"] in secure, f"{msi}: {row['ActionProperty']} is not a secure property")
    launch = {r["Condition"] for r in package.rows("LaunchCondition")}
    for row in newer:
        check(f"NOT {row['ActionProperty']}" in launch, f"{msi}: a newer version installed does not stop it")
    # Found before anything is decided; the older version removed in the script's second
    # part, once the files and "I" are done (InstallExecute), before InstallFinalize; this
    # version registered by its upgrade code after that removal, which may delete the
    # upgrade code's registration whole.
    order = ["FindRelatedProducts", "LaunchConditions", "InstallInitialize", "InstallFiles",
             "PostSetupInstall", "InstallExecute", "RemoveExistingProducts", "RegisterProduct",
             "PublishProduct", "InstallFinalize"]
    present = [name for name in order if name in number]
    check(present == order, f"{msi}: missing from the sequence: {sorted(set(order) - set(present))}")
    check(sorted(present, key=lambda name: number[name]) == present,
          f"{msi}: not in the order {order}: {[(name, number.get(name)) for name in order]}")


def check_actions(check, package, number):
    msi = package.path
    custom = {r["Action"]: r for r in package.rows("CustomAction")}
    sequences = {"InstallExecuteSequence": {r["Action"]: r for r in package.rows("InstallExecuteSequence")},
                 "InstallUISequence": {r["Action"]: r for r in package.rows("InstallUISequence")}}
    binaries = {r["Name"] for r in package.rows("Binary")}
    for action in ACTIONS:
        name = action["name"]
        row = custom.get(name)
        check(row is not None, f"{msi}: {name} is not in the CustomAction table")
        if row is None:
            continue
        kind = int(row["Type"])
        check(kind & BASE_MASK == action["base"], f"{name}: type {kind}, not of base type {action['base']}")
        check(row["Source"] == action["source"], f"{name}: source {row['Source']}, not {action['source']}")
        if action["base"] == DLL_IN_BINARY:
            check(row["Source"] in binaries, f"{name}: its library {row['Source']} is not in the Binary table")
        check(row["Target"] == action["target"], f"{name}: target {row['Target']!r}")
        check(bool(kind & IN_SCRIPT) == action["deferred"], f"{name}: deferred is {bool(kind & IN_SCRIPT)}")
        check(bool(kind & NO_IMPERSONATE) == (not action["impersonated"]),
              f"{name}: impersonated is {not kind & NO_IMPERSONATE}")
        check(bool(kind & ASYNC) == (not action["waited"]), f"{name}: waited for is {not kind & ASYNC}")
        check(bool(kind & CONTINUE) == (not action["checked"]), f"{name}: exit code checked is {not kind & CONTINUE}")
        check(not kind & (ROLLBACK | COMMIT), f"{name}: type {kind} is a rollback or commit action")
        tables = ["InstallExecuteSequence"] + (["InstallUISequence"] if action.get("ui") else [])
        for table in tables:
            sequence = sequences[table]
            numbers = {n: int(r["Sequence"]) for n, r in sequence.items()}
            check(name in sequence, f"{msi}: {name} is not in the {table}")
            if name not in sequence:
                continue
            check(sequence[name]["Condition"] == action["condition"],
                  f"{name}: condition {sequence[name]['Condition']!r} in the {table}")
            for standard in action["after"] + action["before"]:
                check(standard in numbers, f"{msi}: {standard}, which {name} is placed by, is not in the {table}")
            for standard in action["after"]:
                check(standard in numbers and numbers[standard] < numbers[name],
                      f"{name} at {numbers[name]} is not after {standard} ({numbers.get(standard)}) in the {table}")
            for standard in action["before"]:
                check(standard in numbers and numbers[name] < numbers[standard],
                      f"{name} at {numbers[name]} is not before {standard} ({numbers.get(standard)}) in the {table}")
            if action["deferred"]:
                check(number.get("InstallInitialize", 1 << 30) < numbers[name] < number.get("InstallFinalize", 0),
                      f"{name}: deferred at {numbers[name]}, outside the script")
    errors = {r["Error"]: r["Message"] for r in package.rows("Error")}
    check(errors.get(APPLICATION_RUNNING_ERROR, "").strip() != "",
          f"{msi}: no message {APPLICATION_RUNNING_ERROR} in the Error table for CheckApplicationClosed")


def check_dhtml_search(check, package, number):
    """DHTMLEDITFOUND is set when the DHTML Editing Component's class is registered: a raw
    value read from the class key (or its server's key) under HKEY_CLASSES_ROOT, in the
    32-bit view, where this 32-bit package and PostSetup look; found before "D" decides."""
    msi = package.path
    searches = [r for r in package.rows("AppSearch") if r["Property"] == "DHTMLEDITFOUND"]
    check(searches, f"{msi}: no AppSearch row sets DHTMLEDITFOUND")
    locators = {r["Signature_"]: r for r in package.rows("RegLocator")}
    signatures = {r["Signature"] for r in package.rows("Signature")}
    keys = set()
    for search in searches:
        locator = locators.get(search["Signature_"])
        check(locator is not None, f"{msi}: {search['Signature_']} is not in the RegLocator table")
        if locator is None:
            continue
        keys.add(locator["Key"])
        # In the Signature table it would search for a file, not read a value.
        check(search["Signature_"] not in signatures, f"{search['Signature_']} is a file search")
        check(locator["Root"] == "0", f"{search['Signature_']}: root {locator['Root']}, not HKEY_CLASSES_ROOT")
        check(locator["Key"] in (CLASS_KEY, CLASS_KEY + "\\InprocServer32"),
              f"{search['Signature_']}: key {locator['Key']}")
        check(locator["Name"] == "", f"{search['Signature_']}: value {locator['Name']}, not the key's default")
        check(locator["Type"] != "" and int(locator["Type"]) & 0x0F == 2,
              f"{search['Signature_']}: type {locator['Type']} reads no raw value")
        check(locator["Type"] != "" and not int(locator["Type"]) & 0x10,
              f"{search['Signature_']}: type {locator['Type']} searches the 64-bit view")
    check(CLASS_KEY in keys, f"{msi}: the class key itself is not searched")
    check("AppSearch" in number and number["AppSearch"] < number.get("CostInitialize", 0),
          f"{msi}: AppSearch at {number.get('AppSearch')}, not before the installation is costed")


def check_names(check, package):
    """ICE03 on every name of a file, a folder or a file removed; and within one folder no
    short name stands for two long names (files, files removed and sub-folders alike),
    since Windows Installer uses the short names where long ones cannot be had."""
    for row in package.rows("File"):
        check(valid_name(row["FileName"]), f"File {row['File']}: {row['FileName']!r} breaks ICE03")
    for row in package.rows("RemoveFile"):
        check(row["FileName"] == "" or valid_name(row["FileName"], wildcards=True),
              f"RemoveFile {row['FileKey']}: {row['FileName']!r} breaks ICE03")
    for row in package.rows("Directory"):
        for part in row["DefaultDir"].split(":"):
            check(part in (".", "SourceDir") or valid_name(part),
                  f"Directory {row['Directory']}: {row['DefaultDir']!r} breaks ICE03")
    components = {r["Component"]: r["Directory_"] for r in package.rows("Component")}
    names = [(components.get(r["Component_"]), r["FileName"]) for r in package.rows("File")]
    names += [(r["DirProperty"], r["FileName"]) for r in package.rows("RemoveFile") if r["FileName"]]
    names += [(r["Directory_Parent"], r["DefaultDir"].split(":")[0]) for r in package.rows("Directory")
              if r["DefaultDir"].split(":")[0] not in (".", "SourceDir")]
    longs = {}
    for folder, name in names:
        short, _, long_name = name.partition("|")
        longs.setdefault((folder, short.upper()), set()).add((long_name or short).upper())
    for (folder, short), long_names in sorted(longs.items(), key=str):
        check(len(long_names) == 1, f"in {folder}, the short name {short} stands for {sorted(long_names)}")


def check_file_versions(check, package, programs_version):
    """Every packed file with a version resource has its version and languages in the File
    table (without them Windows Installer takes the file as unversioned and keeps an
    installed versioned file over it); a file without one has none; MsiFileHash holds only
    unversioned files; our programs carry programs_version."""
    hashed = {r["File_"] for r in package.rows("MsiFileHash")}
    for row in package.rows("File"):
        name = row["FileName"].split("|")[-1]
        check(name in package.versions, f"{package.path}: {name} is not in the package's cabinet")
        found = package.versions.get(name)
        if found:
            version, languages = found
            check(row["Version"] == version, f"{name}: File.Version {row['Version']!r}, its resource says {version}")
            check(row["Language"] == ",".join(str(language) for language in languages),
                  f"{name}: File.Language {row['Language']!r}, its resource says {languages}")
            check(row["File"] not in hashed, f"{name} is versioned and in MsiFileHash")
        else:
            check(row["Version"] == "", f"{name} has no version resource but File.Version {row['Version']!r}")
    for name in PROGRAMS:
        found = package.versions.get(name)
        check(found is not None and found[0] == programs_version,
              f"{package.path}: {name} carries version {found and found[0]}, not {programs_version}")


def check_package(check, package, version, programs_version):
    msi = package.path
    properties = {r["Property"]: r["Value"] for r in package.rows("Property")}
    check(properties.get("ProductVersion") == version,
          f"{msi}: ProductVersion {properties.get('ProductVersion')}, not {version}")
    check(properties.get("ALLUSERS") == "1", "not per machine: ALLUSERS is not 1")
    check(properties.get("ARPNOMODIFY") == "1", f"{msi}: ARPNOMODIFY is not 1 (Programs and Features offers Change)")
    guid = re.compile(r"^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$")
    for name in ("ProductCode", "UpgradeCode"):
        check(guid.match(properties.get(name, "")), f"{name} is no GUID: {properties.get(name)}")
    check(properties.get("ProductCode") != properties.get("UpgradeCode"),
          "the product code is the upgrade code")
    check("Template: Intel;1033" in package.summary, "not a 32-bit package (Template is not Intel;1033)")

    directories = {r["Directory"]: r for r in package.rows("Directory")}

    def path(directory):
        parts = []
        while directory and directory != "TARGETDIR" and directory in directories:
            row = directories[directory]
            name = row["DefaultDir"].split(":")[-1].split("|")[-1]
            parts.append(directory if name == "." else name)
            directory = row["Directory_Parent"]
        return "\\".join(reversed(parts))

    check(path("INSTALLDIR") == "ProgramFilesFolder\\Orvane\\Parcel Studio 2",
          f"install folder {path('INSTALLDIR')}")
    check(path("DATADIR") == "CommonAppDataFolder\\Orvane\\Parcel Studio2", f"data folder {path('DATADIR')}")
    # The data folder, and both folders Orvane: created as ours, so that an uninstall
    # removes each once it is empty.
    created = {r["Directory_"] for r in package.rows("CreateFolder")}
    for directory in ("DATADIR", "OrvaneDataFolder", "OrvaneProgramFolder"):
        check(directory in created, f"{path(directory)} is not created as a folder of the package")

    files = {r["FileName"].split("|")[-1]: r["Component_"] for r in package.rows("File")}
    check(files == FILES, f"files {sorted(files.items())}")
    components = {r["Component"]: r for r in package.rows("Component")}
    for name, component in FILES.items():
        check(components.get(component, {}).get("Directory_") == "INSTALLDIR",
              f"{name} is not installed into INSTALLDIR")
    # The files our programs write beside the installed ones, removed on uninstall with
    # the component of the folder they are written to: file name, folder.
    removed = {(r["FileName"].split("|")[-1], r["DirProperty"]) for r in package.rows("RemoveFile")
               if int(r["InstallMode"]) & 2}
    for name, folder in [("dhtmled.log", "INSTALLDIR"), ("ps.upgrd.log", "INSTALLDIR"), ("ps.upgrd.log", "DATADIR")]:
        check((name, folder) in removed, f"{name} in {folder} is not removed on uninstall")

    number = sequence_numbers(package, "InstallExecuteSequence")
    check_actions(check, package, number)
    check_dhtml_search(check, package, number)
    check_names(check, package)
    check_file_versions(check, package, programs_version)
    check_upgrade(check, package, version, properties, number)
    return properties


def version_tuple(text):
    return tuple(int(field) for field in text.split("."))


def run_checks(release, upgrade, rebuild, version):
    """Every check on the three packages; the failures as (line, message)."""
    check = Checker()
    major, minor, patch, tweak = version.split(".")
    next_version = f"{major}.{minor}.{int(patch) + 1}.0"
    rebuild_version = f"{major}.{minor}.{patch}.{int(tweak) + 1}"
    first = check_package(check, release, version, version)
    second = check_package(check, upgrade, next_version, next_version)
    third = check_package(check, rebuild, rebuild_version, version)
    check(first.get("ProductCode") != second.get("ProductCode"), "both versions have one product code")
    # FindRelatedProducts compares the first three fields only: a product code per
    # version would install the rebuild beside the release, a second product sharing
    # its components.
    check(first.get("ProductCode") == third.get("ProductCode"),
          f"the rebuild {rebuild_version} is another product than {version}")
    revision = re.compile(r"^Revision number \(UUID\): (\S+)$", re.M)
    codes = [revision.search(p.summary) for p in (release, rebuild)]
    check(all(codes) and codes[0].group(1) != codes[1].group(1), "the rebuild has the release's package code")
    # The next release's programs replace the release's by the versioning rules only when
    # their versions are higher.
    for name in PROGRAMS:
        old, new = release.versions.get(name), upgrade.versions.get(name)
        check(old and new and version_tuple(new[0]) > version_tuple(old[0]),
              f"{name}: version {new and new[0]} in the upgrade, not above {old and old[0]} in the release")
    return check.failures


def project_version(cmakelists):
    return re.search(r"project\(\w+ VERSION ([0-9.]+)", open(cmakelists).read()).group(1)


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    release, upgrade, rebuild = (read_package(path) for path in sys.argv[1:4])
    failures = run_checks(release, upgrade, rebuild, project_version(sys.argv[4]))
    for _, message in failures:
        print("FAIL:", message)
    if failures:
        return 1
    print(f"{len(ACTIONS)} custom actions, {len(FILES)} files, the names, versions and the upgrade checked "
          f"in {sys.argv[1]}, {sys.argv[2]} and {sys.argv[3]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

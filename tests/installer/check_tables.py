#!/usr/bin/env python3
"""Reads the built installer's tables (msiinfo export) and checks what the package holds
and where each of PostSetup's custom actions sits in the install sequence, with its type
and condition.

    check_tables.py <ParcelStudio.msi> <top CMakeLists.txt>
"""
import re
import subprocess
import sys

# Custom action type bits (the CustomAction table's Type column).
EXE_IN_DIRECTORY = 34   # Source: a directory, the working folder; Target: the command line
BASE_MASK = 0x3F
CONTINUE = 0x40         # the exit code is ignored
ASYNC = 0x80            # not waited for
IN_SCRIPT = 0x400       # deferred: runs in the installation script
NO_IMPERSONATE = 0x800  # runs with the installer's own rights

# name, argument, working folder, deferred, impersonated, waited for, exit code checked,
# condition, the standard actions it must come after and before.
ACTIONS = [
    ("PostSetupInstall", "I", "INSTALLDIR", True, False, True, True,
     'NOT REMOVE~="ALL"', ["InstallFiles", "CreateFolders", "WriteRegistryValues"], ["InstallFinalize"]),
    ("PostSetupDhtmlEdit", "D", "INSTALLDIR", False, True, False, False,
     'NOT REMOVE~="ALL"', ["InstallFinalize"], []),
    ("PostSetupUninstall", "U", "WindowsVolume", True, False, True, False,
     'REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE', ["InstallInitialize", "ProcessComponents"],
     ["RemoveFiles", "RemoveFolders", "RemoveRegistryValues"]),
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

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def table(msi, name):
    """The rows of a table as dictionaries (msiinfo export: names, types, key line, rows)."""
    text = subprocess.run(["msiinfo", "export", msi, name], check=True,
                          capture_output=True, text=True).stdout
    lines = text.replace("\r\n", "\n").split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def main():
    msi, cmakelists = sys.argv[1], sys.argv[2]
    version = re.search(r"project\(\w+ VERSION ([0-9.]+)", open(cmakelists).read()).group(1)

    properties = {r["Property"]: r["Value"] for r in table(msi, "Property")}
    check(properties.get("ProductVersion") == version,
          f"ProductVersion {properties.get('ProductVersion')}, the project's version is {version}")
    check(properties.get("ALLUSERS") == "1", "not per machine: ALLUSERS is not 1")
    guid = re.compile(r"^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$")
    for name in ("ProductCode", "UpgradeCode"):
        check(guid.match(properties.get(name, "")), f"{name} is no GUID: {properties.get(name)}")
    check(properties.get("ProductCode") != properties.get("UpgradeCode"),
          "the product code is the upgrade code")

    summary = subprocess.run(["msiinfo", "suminfo", msi], check=True, capture_output=True,
                             text=True).stdout
    check("Template: Intel;1033" in summary, "not a 32-bit package (Template is not Intel;1033)")

    directories = {r["Directory"]: r for r in table(msi, "Directory")}

    def path(directory):
        parts = []
        while directory and directory != "TARGETDIR":
            row = directories[directory]
            name = row["DefaultDir"].split(":")[-1].split("|")[-1]
            parts.append(directory if name == "." else name)
            directory = row["Directory_Parent"]
        return "\\".join(reversed(parts))

    check(path("INSTALLDIR") == "ProgramFilesFolder\\Orvane\\Parcel Studio 2",
          f"install folder {path('INSTALLDIR')}")
    check(path("DATADIR") == "CommonAppDataFolder\\Orvane\\Parcel Studio2",
          f"data folder {path('DATADIR')}")
    # The data folder, and both folders Orvane: created as ours, so that an uninstall
    # removes each once it is empty.
    created = {r["Directory_"] for r in table(msi, "CreateFolder")}
    for directory in ("DATADIR", "OrvaneDataFolder", "OrvaneProgramFolder"):
        check(directory in created, f"{path(directory)} is not created as a folder of the package")

    files = {r["FileName"].split("|")[-1]: r["Component_"] for r in table(msi, "File")}
    check(files == FILES, f"files {sorted(files.items())}")
    components = {r["Component"]: r for r in table(msi, "Component")}
    for name, component in FILES.items():
        check(components.get(component, {}).get("Directory_") == "INSTALLDIR",
              f"{name} is not installed into INSTALLDIR")
    removed = table(msi, "RemoveFile")
    check(any(r["FileName"] == "dhtmled.log" and r["DirProperty"] == "INSTALLDIR"
              and int(r["InstallMode"]) & 2 for r in removed),
          "dhtmled.log is not removed on uninstall")

    custom = {r["Action"]: r for r in table(msi, "CustomAction")}
    sequence = {r["Action"]: r for r in table(msi, "InstallExecuteSequence")}
    number = {name: int(r["Sequence"]) for name, r in sequence.items()}
    for (name, argument, folder, deferred, impersonated, waited, checked, condition,
         after, before) in ACTIONS:
        row = custom.get(name)
        if row is None or name not in sequence:
            check(False, f"{name}: missing from the CustomAction or InstallExecuteSequence table")
            continue
        kind = int(row["Type"])
        check(kind & BASE_MASK == EXE_IN_DIRECTORY, f"{name}: type {kind} runs no program in a folder")
        check(row["Source"] == folder, f"{name}: working folder {row['Source']}, not {folder}")
        check(row["Target"] == f'"[INSTALLDIR]PostSetup.exe" {argument}', f"{name}: command {row['Target']}")
        check(bool(kind & IN_SCRIPT) == deferred, f"{name}: deferred is {bool(kind & IN_SCRIPT)}")
        check(bool(kind & NO_IMPERSONATE) == (not impersonated),
              f"{name}: impersonated is {not kind & NO_IMPERSONATE}")
        check(bool(kind & ASYNC) == (not waited), f"{name}: waited for is {not kind & ASYNC}")
        check(bool(kind & CONTINUE) == (not checked), f"{name}: exit code checked is {not kind & CONTINUE}")
        check(sequence[name]["Condition"] == condition,
              f"{name}: condition {sequence[name]['Condition']!r}")
        if deferred:
            check(number["InstallInitialize"] < number[name] < number["InstallFinalize"],
                  f"{name}: deferred at {number[name]}, outside the script")
        for standard in after:
            if standard in number:
                check(number[standard] < number[name],
                      f"{name} at {number[name]} is not after {standard} ({number[standard]})")
        for standard in before:
            if standard in number:
                check(number[name] < number[standard],
                      f"{name} at {number[name]} is not before {standard} ({number[standard]})")

    for message in failures:
        print("FAIL:", message)
    if failures:
        return 1
    print(f"{len(ACTIONS)} custom actions and {len(FILES)} files checked in {msi}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Reads the built installers' tables (msiinfo export) and checks what each package holds,
where each of PostSetup's custom actions sits in the install sequence, with its type and
condition, and how a package replaces an older version (the Upgrade table and
RemoveExistingProducts). The release package has the project's version; the upgrade
package, the next release, the same with the third field raised by one.

    check_tables.py <ParcelStudio.msi> <ParcelStudioUpgrade.msi> <top CMakeLists.txt>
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
     'REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE AND $PostSetup=2', ["InstallInitialize", "ProcessComponents"],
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

UPGRADE_CODE = "{5E0C7A2B-93D4-4C1E-A6F8-2B7D41C9E305}"
# Upgrade table Attributes bits.
MIGRATE_FEATURES = 1
ONLY_DETECT = 2
INCLUDE_MINIMUM = 0x100
INCLUDE_MAXIMUM = 0x200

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


def check_upgrade(msi, version, properties, number):
    """The package replaces every older version with its upgrade code, after its own files
    are in place, and refuses to install over a newer one."""
    rows = table(msi, "Upgrade")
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
    launch = {r["Condition"] for r in table(msi, "LaunchCondition")}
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


def check_package(msi, version):
    properties = {r["Property"]: r["Value"] for r in table(msi, "Property")}
    check(properties.get("ProductVersion") == version,
          f"{msi}: ProductVersion {properties.get('ProductVersion')}, not {version}")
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
    # The files our programs write beside the installed ones, removed on uninstall with
    # the component of the folder they are written to: file name, folder.
    removed = {(r["FileName"], r["DirProperty"]) for r in table(msi, "RemoveFile") if int(r["InstallMode"]) & 2}
    for name, folder in [("dhtmled.log", "INSTALLDIR"), ("ps.upgrd.log", "INSTALLDIR"), ("ps.upgrd.log", "DATADIR")]:
        check((name, folder) in removed, f"{name} in {folder} is not removed on uninstall")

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

    check_upgrade(msi, version, properties, number)
    return properties


def main():
    release, upgrade, cmakelists = sys.argv[1:4]
    version = re.search(r"project\(\w+ VERSION ([0-9.]+)", open(cmakelists).read()).group(1)
    major, minor, patch = version.split(".")[:3]
    next_version = f"{major}.{minor}.{int(patch) + 1}.0"
    first = check_package(release, version)
    second = check_package(upgrade, next_version)
    check(first.get("ProductCode") != second.get("ProductCode"), "both versions have one product code")
    for message in failures:
        print("FAIL:", message)
    if failures:
        return 1
    print(f"{len(ACTIONS)} custom actions, {len(FILES)} files and the upgrade checked in {release} and {upgrade}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

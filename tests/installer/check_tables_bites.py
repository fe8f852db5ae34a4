#!/usr/bin/env python3
"""Shows that every check of check_tables.py can fail: each case below breaks one thing
in a copy of the built packages' tables (in memory) and expects check_tables' failure
message for it; and every check in check_tables.py must have failed in at least one
case. One case breaks a real copy of the release package (a standard action deleted
from its sequence, with msibuild) and runs check_tables.py on it as the build's test does.

    check_tables_bites.py <ParcelStudio.msi> <ParcelStudioUpgrade.msi> <ParcelStudioRebuild.msi>
                          <top CMakeLists.txt>
"""
import ast
import copy
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_tables as ct  # noqa: E402


def row(package, table, **match):
    """The one row of the table whose columns have these values."""
    found = [r for r in package.tables[table] if all(r[k] == v for k, v in match.items())]
    assert len(found) == 1, f"{table} {match}: {len(found)} rows"
    return found[0]


def drop(package, table, **match):
    package.tables[table] = [r for r in package.tables[table] if not all(r[k] == v for k, v in match.items())]


def setter(table, match, **values):
    return lambda p: row(p, table, **match).update(values)


def sequence(action, number, table="InstallExecuteSequence"):
    return setter(table, {"Action": action}, Sequence=str(number))


def action_type(action, kind):
    return setter("CustomAction", {"Action": action}, Type=str(kind))


def prop(name, value):
    return setter("Property", {"Property": name}, Value=value)


def version_of(name, value):
    def mutate(p):
        p.versions[name] = value
    return mutate


def summary(replace_from, replace_to):
    def mutate(p):
        p.summary = p.summary.replace(replace_from, replace_to)
    return mutate


def add_row(table, **values):
    return lambda p: p.tables[table].append(values)


def both(*mutations):
    def mutate(p):
        for m in mutations:
            m(p)
    return mutate


def same_revision(packages):
    """The rebuild given the release's package code."""
    line = [l for l in packages["release"].summary.splitlines() if l.startswith("Revision number")][0]
    other = [l for l in packages["rebuild"].summary.splitlines() if l.startswith("Revision number")][0]
    packages["rebuild"].summary = packages["rebuild"].summary.replace(other, line)


# (what is broken, which package: release, upgrade or rebuild (or a function of all three),
#  the change, a part of the failure message expected)
CASES = [
    # The package itself.
    ("product version", "release", prop("ProductVersion", "2.0.4.111"), "ProductVersion 2.0.4.111"),
    ("per user", "release", prop("ALLUSERS", "2"), "ALLUSERS is not 1"),
    ("Change offered", "release", lambda p: drop(p, "Property", Property="ARPNOMODIFY"), "ARPNOMODIFY is not 1"),
    ("product code no GUID", "release", prop("ProductCode", "{not-a-guid}"), "ProductCode is no GUID"),
    ("product code is the upgrade code", "release", prop("ProductCode", ct.UPGRADE_CODE),
     "the product code is the upgrade code"),
    ("a 64-bit package", "release", summary("Template: Intel;1033", "Template: x64;1033"), "not a 32-bit package"),
    ("install folder", "release", setter("Directory", {"Directory": "INSTALLDIR"}, DefaultDir="PARCEL~1|Parcel 2"),
     "install folder ProgramFilesFolder\\Orvane\\Parcel 2"),
    ("data folder", "release", setter("Directory", {"Directory": "DATADIR"}, Directory_Parent="OrvaneProgramFolder"),
     "data folder ProgramFilesFolder\\Orvane\\Parcel Studio2"),
    ("data folder not ours", "release", lambda p: drop(p, "CreateFolder", Directory_="OrvaneDataFolder"),
     "is not created as a folder of the package"),
    ("a file more", "release", add_row("File", File="Extra", Component_="Helper", FileName="extra.dll",
                                       FileSize="1", Version="", Language="", Attributes="512", Sequence="8"),
     "files [("),
    ("a file elsewhere", "release", setter("Component", {"Component": "EnglishTexts"}, Directory_="DATADIR"),
     "mres000.dll is not installed into INSTALLDIR"),
    ("a log left on uninstall", "release", lambda p: drop(p, "RemoveFile", FileKey="HelperDataLog"),
     "ps.upgrd.log in DATADIR is not removed on uninstall"),
    # Custom actions.
    ("no I", "release", lambda p: drop(p, "CustomAction", Action="PostSetupInstall"),
     "PostSetupInstall is not in the CustomAction table"),
    ("I runs a file", "release", action_type("PostSetupInstall", 3106 - 34 + 18), "PostSetupInstall: type 3090"),
    ("I elsewhere", "release", setter("CustomAction", {"Action": "PostSetupInstall"}, Source="WindowsVolume"),
     "PostSetupInstall: source WindowsVolume"),
    ("no action library", "release", lambda p: drop(p, "Binary", Name="InstallerActions"),
     "its library InstallerActions is not in the Binary table"),
    ("I with another letter", "release",
     setter("CustomAction", {"Action": "PostSetupInstall"}, Target='"[INSTALLDIR]PostSetup.exe" P'),
     "PostSetupInstall: target"),
    ("I immediate", "release", action_type("PostSetupInstall", 3106 - 1024), "PostSetupInstall: deferred is False"),
    ("I impersonated", "release", action_type("PostSetupInstall", 3106 - 2048), "PostSetupInstall: impersonated is"),
    ("I not waited for", "release", action_type("PostSetupInstall", 3106 + 128), "PostSetupInstall: waited for is"),
    ("I's exit code ignored", "release", action_type("PostSetupInstall", 3106 + 64), "PostSetupInstall: exit code"),
    ("U a commit action", "release", action_type("PostSetupUninstall", 3170 + 512), "is a rollback or commit action"),
    ("I not sequenced", "release", lambda p: drop(p, "InstallExecuteSequence", Action="PostSetupInstall"),
     "PostSetupInstall is not in the InstallExecuteSequence"),
    ("data folder not set for the user interface", "release",
     lambda p: drop(p, "InstallUISequence", Action="SetDataFolder"), "SetDataFolder is not in the InstallUISequence"),
    ("I on the command line's word", "release",
     setter("InstallExecuteSequence", {"Action": "PostSetupInstall"}, Condition='NOT REMOVE~="ALL"'),
     "PostSetupInstall: condition"),
    ("a standard action gone", "release", lambda p: drop(p, "InstallExecuteSequence", Action="RemoveFolders"),
     "RemoveFolders, which PostSetupUninstall is placed by, is not in"),
    ("I before the files", "release", sequence("PostSetupInstall", 3990), "PostSetupInstall at 3990 is not after"),
    ("U after the files went", "release", sequence("PostSetupUninstall", 3510), "PostSetupUninstall at 3510 is not before"),
    ("Run value removed outside the script", "release", sequence("RemoveHelperRunEntry", 1450),
     "RemoveHelperRunEntry: deferred at 1450, outside the script"),
    ("no message for a running application", "release", lambda p: drop(p, "Error", Error="25001"),
     "no message 25001 in the Error table"),
    # The DHTML component's search.
    ("no search", "release", lambda p: p.tables.update(AppSearch=[]), "no AppSearch row sets DHTMLEDITFOUND"),
    ("a search without its locator", "release", lambda p: drop(p, "RegLocator", Signature_="DhtmlEditServer"),
     "DhtmlEditServer is not in the RegLocator table"),
    ("a file search", "release", add_row("Signature", Signature="DhtmlEditClass", FileName="dhtmled.ocx"),
     "DhtmlEditClass is a file search"),
    ("another root", "release", setter("RegLocator", {"Signature_": "DhtmlEditClass"}, Root="2"),
     "DhtmlEditClass: root 2"),
    ("another key", "release", setter("RegLocator", {"Signature_": "DhtmlEditServer"}, Key="CLSID\\{0}"),
     "DhtmlEditServer: key"),
    ("a named value", "release", setter("RegLocator", {"Signature_": "DhtmlEditClass"}, Name="AppID"),
     "DhtmlEditClass: value AppID"),
    ("a folder search", "release", setter("RegLocator", {"Signature_": "DhtmlEditClass"}, Type="0"),
     "DhtmlEditClass: type 0 reads no raw value"),
    ("the 64-bit view", "release", setter("RegLocator", {"Signature_": "DhtmlEditClass"}, Type="18"),
     "DhtmlEditClass: type 18 searches the 64-bit view"),
    ("the class key not searched", "release",
     setter("RegLocator", {"Signature_": "DhtmlEditClass"}, Key=ct.CLASS_KEY + "\\InprocServer32"),
     "the class key itself is not searched"),
    ("searched too late", "release", sequence("AppSearch", 850), "AppSearch at 850"),
    # ICE03.
    ("a long file name alone", "release", setter("File", {"File": "PostSetupExe"}, FileName="PostSetup.exe"),
     "File PostSetupExe: 'PostSetup.exe' breaks ICE03"),
    ("a long removed name alone", "release", setter("RemoveFile", {"FileKey": "HelperLog"}, FileName="ps.upgrd.log"),
     "RemoveFile HelperLog: 'ps.upgrd.log' breaks ICE03"),
    ("a long folder name alone", "release", setter("Directory", {"Directory": "INSTALLDIR"}, DefaultDir="Parcel Studio 2"),
     "Directory INSTALLDIR: 'Parcel Studio 2' breaks ICE03"),
    ("one short name for two files", "release",
     setter("RemoveFile", {"FileKey": "DhtmlEdLog"}, FileName="PSUPGR~1.LOG|ps.upgrd.other.log"),
     "in INSTALLDIR, the short name PSUPGR~1.LOG stands for"),
    # File versions.
    ("a file not packed", "release", lambda p: p.versions.pop("mres000.dll"), "mres000.dll is not in the package's cabinet"),
    ("no file version", "release", setter("File", {"File": "HelperExe"}, Version=""), "Helper.exe: File.Version ''"),
    ("no file language", "release", setter("File", {"File": "UpdateExe"}, Language=""), "Update.exe: File.Language ''"),
    ("a versioned file hashed", "release", add_row("MsiFileHash", File_="PostSetupExe", Options="0"),
     "PostSetup.exe is versioned and in MsiFileHash"),
    ("a version for an unversioned file", "release", setter("File", {"File": "Mres000Dll"}, Version="1.0.0.0"),
     "mres000.dll has no version resource but File.Version"),
    ("the upgrade's programs of the release", "upgrade",
     both(version_of("Helper.exe", ("2.0.4.112", [1033])),
          setter("File", {"File": "HelperExe"}, Version="2.0.4.112")),
     "Helper.exe carries version 2.0.4.112, not 2.0.5.0"),
    # The upgrade.
    ("another upgrade code", "release", prop("UpgradeCode", "{00000000-0000-0000-0000-000000000000}"), "upgrade code {0"),
    ("an upgrade row of another product", "release",
     setter("Upgrade", {"ActionProperty": "WIX_UPGRADE_DETECTED"}, UpgradeCode="{00000000-0000-0000-0000-000000000000}"),
     "another upgrade code in"),
    ("an older version kept", "release", setter("Upgrade", {"ActionProperty": "WIX_UPGRADE_DETECTED"}, VersionMax="2.0.4.0"),
     "the versions removed are not all those below"),
    ("the same version refused", "release",
     setter("Upgrade", {"ActionProperty": "WIX_DOWNGRADE_DETECTED"}, Attributes=str(2 + 0x100)),
     "the newer versions are not detected"),
    ("found versions lost", "release", prop("SecureCustomProperties", "WIX_DOWNGRADE_DETECTED"),
     "WIX_UPGRADE_DETECTED is not a secure property"),
    ("a newer version installed over", "release", lambda p: p.tables.update(LaunchCondition=[]),
     "a newer version installed does not stop it"),
    ("the older version never removed", "release", lambda p: drop(p, "InstallExecuteSequence", Action="RemoveExistingProducts"),
     "missing from the sequence: ['RemoveExistingProducts']"),
    ("the older version removed after the script", "release", sequence("RemoveExistingProducts", 6650), "not in the order"),
    # The three packages together.
    ("the upgrade is the release's product", lambda ps: prop("ProductCode", row(ps["release"], "Property", Property="ProductCode")["Value"])(ps["upgrade"]),
     None, "both versions have one product code"),
    ("a product code from four fields", "rebuild", prop("ProductCode", "{AA92A069-BD33-591B-AAFB-E4000C9FFA4D}"),
     "the rebuild 2.0.4.113 is another product"),
    ("one package code for two packages", same_revision, None, "the rebuild has the release's package code"),
    ("the upgrade's programs not newer", "upgrade", version_of("PostSetup.exe", ("2.0.4.112", [1033])),
     "PostSetup.exe: version 2.0.4.112 in the upgrade, not above 2.0.4.112"),
]


def check_lines():
    """The lines of check_tables.py that call check(...)."""
    tree = ast.parse(open(ct.__file__).read())
    return {node.lineno for node in ast.walk(tree)
            if isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and node.func.id == "check"}


def broken_file_case(paths, cmakelists):
    """A real copy of the release with RemoveFiles deleted from its sequence: the checker
    run as the build runs it fails and names it."""
    with tempfile.TemporaryDirectory() as work:
        broken = os.path.join(work, "ParcelStudio.msi")
        shutil.copyfile(paths[0], broken)
        subprocess.run(["msibuild", broken, "-q",
                        "DELETE FROM `InstallExecuteSequence` WHERE `Action` = 'RemoveFiles'"], check=True)
        run = subprocess.run([sys.executable, ct.__file__, broken, paths[1], paths[2], cmakelists],
                             capture_output=True, text=True)
    expected = "RemoveFiles, which PostSetupUninstall is placed by, is not in the InstallExecuteSequence"
    if run.returncode != 1 or expected not in run.stdout:
        return [f"a release without RemoveFiles: exit code {run.returncode}, output:\n{run.stdout}{run.stderr}"]
    return []


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    paths, cmakelists = sys.argv[1:4], sys.argv[4]
    version = ct.project_version(cmakelists)
    built = dict(zip(("release", "upgrade", "rebuild"), (ct.read_package(path) for path in paths)))
    problems = []
    baseline = ct.run_checks(built["release"], built["upgrade"], built["rebuild"], version)
    if baseline:
        problems.append(f"the built packages fail already: {baseline}")
    failed_lines = set()
    for what, which, change, expected in CASES:
        packages = copy.deepcopy(built)
        if callable(which):
            which(packages)
        else:
            change(packages[which])
        failures = ct.run_checks(packages["release"], packages["upgrade"], packages["rebuild"], version)
        failed_lines |= {line for line, _ in failures}
        if not any(expected in message for _, message in failures):
            problems.append(f"{what}: no failure saying {expected!r}; got {[m for _, m in failures]}")
    never = sorted(check_lines() - failed_lines)
    for line in never:
        problems.append(f"the check at check_tables.py:{line} failed in no case")
    problems += broken_file_case(paths, cmakelists)
    for problem in problems:
        print("FAIL:", problem)
    if problems:
        return 1
    print(f"{len(CASES) + 1} broken copies, each refused; every check of check_tables.py failed in one at least")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs the benchmark pairs in a throwaway Wine prefix and writes docs/performance.md.

The machine is shared and noisy, so no absolute time is reported: every figure is a
ratio of two commands measured side by side. Each round runs every command of a group
once, in an order that rotates from round to round; BenchDriver.exe (inside the prefix)
times each run from just before CreateProcessW to the end of the process. Figures are
medians over the rounds; marginal costs are taken within a round (run with N files minus
the same program's run with none) before the median.

Called by bench/run.sh, which makes the prefix (on a memory file system) and keeps its
wineserver up, and maps a folder on a real disk as drive D: (PS_BENCH_DISK_ROOT, its host
path). Every group runs on the memory file system but "disk", which runs the 1,000-file
update with its files, the programs and their backups on the real disk, where a flush
waits for the disk. Environment:
  PS_BENCH_QUICK=1     a few rounds only (a smoke run of the whole harness)
  PS_BENCH_ROUNDS=N    rounds of every group (overrides the defaults); or per group,
                       e.g. PS_BENCH_ROUNDS=small=9,scaling=1 (the rest keep theirs)
  PS_BENCH_ONLY=a,b    only these groups (small, disk, large, scaling, memory, agent,
                       steps, startup)
  PS_BENCH_NO_DOC=1    measure and print, but leave docs/performance.md alone
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))
import report  # noqa: E402  (bench/report.py)

BIN = ROOT / "build" / "win64" / "bin"
WORK = ROOT / "build" / "bench"
PREFIX = Path(os.environ["WINEPREFIX"])
DRIVE = PREFIX / "drive_c"
DISK = Path(os.environ["PS_BENCH_DISK_ROOT"]) if os.environ.get("PS_BENCH_DISK_ROOT") else None
WINE64 = os.environ["PS_WINE64"]

# Each medium: the folder of its programs (Helper keeps its backup folder beside itself)
# and of its data.
MEDIA = {"memory": r"C:\bench", "disk": r"D:\bench"}
APP = r"C:\bench\app"
DATA = r"C:\bench\data"
HELPER = APP + r"\Helper.exe"

# Shapes of the update: name -> (files, bytes per file, medium).
SHAPES = {
    "s64k": (1000, 64 * 1024, "memory"),
    "d64k": (1000, 64 * 1024, "disk"),
    "l16m": (20, 16 * 1024 * 1024, "memory"),
    "t4k": (10000, 4 * 1024, "memory"),  # the scaling runs take the first 100, 1,000, ... of them
}
QUICK = os.environ.get("PS_BENCH_QUICK") == "1"
# A quick run stops at 3,000 files: a run of 10,000 takes minutes under Wine.
SCALING_COUNTS = (100, 1000, 3000) if QUICK else (100, 1000, 10000)
# Rounds per group, chosen so that a full `make bench` stays within about half an hour on
# the shared 2-core machine. A run of 10,000 files takes about a minute under Wine (each
# new file costs a scan of the folder it goes into), so scaling and memory make three.
# The machine's load comes in bursts that stretch whole runs, empty ones by as much as a
# 16 MiB shape's copying: the short groups need many rounds for their medians to settle.
DEFAULT_ROUNDS = {"small": 15, "disk": 9, "large": 31, "scaling": 3, "memory": 3, "agent": 15,
                  "steps": 5, "startup": 31}
QUICK_ROUNDS = {"small": 2, "disk": 2, "large": 3, "scaling": 1, "memory": 1, "agent": 2,
                "steps": 1, "startup": 5}


def win_path(path):
    """Host path of a C:\\ path inside the prefix, or of a D:\\ path on the real disk."""
    if path.startswith("D:\\"):
        assert DISK is not None, "no real disk mapped as D: (PS_BENCH_DISK_ROOT)"
        return DISK / path[3:].replace("\\", "/")
    assert path.startswith("C:\\")
    return DRIVE / path[3:].replace("\\", "/")


def app_of(shape):
    return MEDIA[SHAPES[shape][2]] + r"\app"


def data_of(shape):
    return MEDIA[SHAPES[shape][2]] + r"\data"


def medium_text(medium):
    """Which file system a medium is, as the host says it."""
    host = DISK if medium == "disk" else DRIVE
    try:
        out = subprocess.run(["df", "--output=source,fstype", str(host)], capture_output=True,
                             text=True).stdout.split("\n")[1].split()
        kind = "a real disk" if medium == "disk" else "memory"
        return f"{kind} ({out[1]})" if out[0] == out[1] else f"{kind} ({out[1]} on {out[0]})"
    except (IndexError, OSError):
        return medium


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- data preparation

def write_shape(name):
    count, size, _ = SHAPES[name]
    new = win_path(rf"{data_of(name)}\{name}\new")
    dst = win_path(rf"{data_of(name)}\{name}\dst")
    new.mkdir(parents=True, exist_ok=True)
    dst.mkdir(parents=True, exist_ok=True)
    for i in range(count):
        # Incompressible content; the old and new versions differ.
        (new / f"f{i:05d}.dat").write_bytes(os.urandom(size))
        (dst / f"f{i:05d}.dat").write_bytes(os.urandom(size))


def reset_destinations(name, count):
    dst = win_path(rf"{data_of(name)}\{name}\dst")
    for i in range(count):
        (dst / f"f{i:05d}.dat").write_bytes(b"old")


def build_nsis_peer():
    """The NSIS peer, built with Debian's makensis (scripts/install-deps.sh bench installs it)."""
    makensis = shutil.which("makensis")
    if not makensis:
        raise SystemExit("bench: makensis not found: run scripts/install-deps.sh bench")
    WORK.mkdir(parents=True, exist_ok=True)
    subprocess.run([makensis, "-V2", "-NOCD", str(HERE / "peer" / "nsis_update.nsi")], cwd=WORK,
                   check=True)
    return WORK / "NsisUpdate.exe"


def stage_programs():
    nsis = build_nsis_peer()
    for medium in MEDIA:
        if medium == "disk" and DISK is None:
            continue
        app = win_path(MEDIA[medium] + r"\app")
        app.mkdir(parents=True, exist_ok=True)
        for name in ("Helper.exe", "Update.exe", "mres000.dll", "CopyFloor.exe", "OneDialog.exe",
                     "BenchDriver.exe", "StartupProbe.exe", "UpdateProbe.exe"):
            source = BIN / name
            if source.exists():
                (app / name).write_bytes(source.read_bytes())
        (app / "xcopy_update.bat").write_bytes((HERE / "peer" / "xcopy_update.bat").read_bytes())
        (app / "NsisUpdate.exe").write_bytes(nsis.read_bytes())


def prepare(only):
    started = time.monotonic()
    stage_programs()
    for name in SHAPES:
        if SHAPES[name][2] == "disk" and (DISK is None or (only and "disk" not in only)):
            continue
        write_shape(name)
    log(f"bench: data prepared in {time.monotonic() - started:.1f} s")


# ---------------------------------------------------------------- plans and runs

def helper_variant(count=0, shape="s64k", version="-"):
    data = data_of(shape)
    prep = [f"version Helper.exe {version}",
            f"list {count} {data}\\{shape}\\new {data}\\{shape}\\dst"]
    return prep, app_of(shape) + r"\Helper.exe"


def floor_variant(shape, count, mode=""):
    """CopyFloor over the same list Helper gets: it reads and deletes the values too.
    mode "--plain": only the two copies per file, as a copy in place would make them;
    "--per-file": each file flushed and renamed before the next is written."""
    data = data_of(shape)
    prep = [] if mode == "--plain" else [f"list {count} {data}\\{shape}\\new {data}\\{shape}\\dst"]
    flag = mode + " " if mode else ""
    return prep, (rf"{app_of(shape)}\CopyFloor.exe {flag}{data}\{shape}\new {data}\{shape}\dst "
                  rf"{MEDIA[SHAPES[shape][2]]}\floor-backup {count}")


def peer_variant(shape):
    data = data_of(shape)
    return [], (rf"C:\windows\system32\cmd.exe /c {app_of(shape)}\xcopy_update.bat "
                rf"{data}\{shape}\new {data}\{shape}\dst {MEDIA[SHAPES[shape][2]]}\peer-backup")


def nsis_variant(shape):
    data = data_of(shape)
    return [], (rf"{app_of(shape)}\NsisUpdate.exe /new={data}\{shape}\new "
                rf"/dst={data}\{shape}\dst /backup={MEDIA[SHAPES[shape][2]]}\nsis-backup")


def groups():
    """Each group: label -> (steps before the run, command line). Every label of a group
    runs once per round."""
    s64k, d64k, l16m = SHAPES["s64k"][0], SHAPES["d64k"][0], SHAPES["l16m"][0]
    lo, hi = SCALING_COUNTS[0], SCALING_COUNTS[-1]
    return {
        "small": ("run", {
            "helper.empty": helper_variant(0),
            "floor.empty": floor_variant("s64k", 0),
            "helper.s64k": helper_variant(s64k, "s64k"),
            "floor.s64k": floor_variant("s64k", s64k),
            "plain.empty": floor_variant("s64k", 0, "--plain"),
            "plain.s64k": floor_variant("s64k", s64k, "--plain"),
            "peer.s64k": peer_variant("s64k"),
            "nsis.s64k": nsis_variant("s64k"),
        }),
        # The same update with every file on a real disk, where each flush waits for it.
        "disk": ("run", {
            "helper.empty": helper_variant(0, "d64k"),
            "floor.empty": floor_variant("d64k", 0),
            "helper.d64k": helper_variant(d64k, "d64k"),
            "floor.d64k": floor_variant("d64k", d64k),
            "perfile.empty": floor_variant("d64k", 0, "--per-file"),
            "perfile.d64k": floor_variant("d64k", d64k, "--per-file"),
            "plain.empty": floor_variant("d64k", 0, "--plain"),
            "plain.d64k": floor_variant("d64k", d64k, "--plain"),
            "peer.d64k": peer_variant("d64k"),
            "nsis.d64k": nsis_variant("d64k"),
        }),
        # Its own group: short runs, so more rounds for a target that leaves 3% of room.
        "large": ("run", {
            "helper.empty": helper_variant(0, "l16m"),
            "floor.empty": floor_variant("l16m", 0),
            "helper.l16m": helper_variant(l16m, "l16m"),
            "floor.l16m": floor_variant("l16m", l16m),
            "plain.empty": floor_variant("l16m", 0, "--plain"),
            "plain.l16m": floor_variant("l16m", l16m, "--plain"),
        }),
        "scaling": ("run", {
            "helper.empty": helper_variant(0, "t4k"),
            **{f"helper.t4k.{n}": helper_variant(n, "t4k") for n in SCALING_COUNTS},
            # The floor at the two larger counts shows what the file system under Wine
            # adds per file as a folder fills, whatever program does the copying.
            "floor.empty": floor_variant("t4k", 0),
            **{f"floor.t4k.{n}": floor_variant("t4k", n) for n in SCALING_COUNTS[1:]},
        }),
        "memory": ("memory", {
            f"helper.t4k.{n}": helper_variant(n, "t4k") for n in (lo, hi)
        }),
        "agent": ("run", {
            "winxp.empty": helper_variant(0, "s64k", "winxp"),
            "winxp.s64k": helper_variant(s64k, "s64k", "winxp"),
            "vista.empty": helper_variant(0, "s64k", "vista"),
            "vista.s64k": helper_variant(s64k, "s64k", "vista"),
        }),
        "steps": ("run", {
            "floor.empty": floor_variant("s64k", 0),
            "floor.s64k": floor_variant("s64k", s64k),
            "steps": helper_variant(s64k, "s64k")[:1] + (
                rf"{APP}\UpdateProbe.exe C:\bench\steps-{{round}}.txt",),
            "calls": helper_variant(s64k, "s64k")[:1] + (
                rf"{APP}\UpdateProbe.exe C:\bench\calls-{{round}}.txt primitives",),
        }),
        "startup": ("run", {
            "helper.empty": helper_variant(0),
            "dialog": ([], rf"{APP}\OneDialog.exe"),
            "probe": helper_variant(0)[:1] + (
                rf"{APP}\StartupProbe.exe {{ticks}} C:\bench\probe-{{round}}.txt",),
        }),
    }


def run_plan(lines, name):
    """Runs plan lines through BenchDriver; returns the parsed run records in order."""
    plan_path = win_path(rf"C:\bench\{name}.plan")
    plan_path.write_text("\n".join(["site 0"] + lines) + "\n", encoding="utf-8")
    command = [WINE64, rf"{APP}\BenchDriver.exe", rf"C:\bench\{name}.plan"]
    records = []
    with subprocess.Popen(command, stdout=subprocess.PIPE, text=True, errors="replace") as p:
        for line in p.stdout:
            words = line.split()
            if words and words[0] == "failed":
                raise SystemExit(f"bench: plan step failed: {line.strip()}")
            if len(words) >= 3 and words[0] in ("run", "memory") and words[2] == "not-started":
                raise SystemExit(f"bench: could not start: {line.strip()}")
            if len(words) == 4 and words[0] == "run":
                records.append({"label": words[1], "us": int(words[2]), "exit": int(words[3])})
            elif len(words) == 5 and words[0] == "memory":
                records.append({"label": words[1], "exit": int(words[2]), "ws": int(words[3]),
                                "pf": int(words[4])})
    if p.returncode != 0:
        raise SystemExit(f"bench: BenchDriver ended with {p.returncode}")
    return records


# The machine's one-minute load average at the start and end of every group.
LOADS = []


def rounds_from_environment(rounds):
    text = os.environ.get("PS_BENCH_ROUNDS", "")
    if not text:
        return rounds
    if "=" not in text:
        return {g: int(text) for g in rounds}
    for item in text.split(","):
        group, _, n = item.partition("=")
        if group not in rounds:
            raise SystemExit(f"bench: PS_BENCH_ROUNDS: no group {group}")
        rounds[group] = int(n)
    return rounds


def run_group(name, kind, variants, rounds):
    labels = list(variants)
    lines = []
    for r in range(rounds):
        # The order rotates, so that no command always follows the same other one.
        k = r % len(labels)
        for label in labels[k:] + labels[:k]:
            prep, command = variants[label]
            command = command.replace("{round}", str(r))
            lines += prep + [f"{kind} {label}#{r} {command}"]
    started = time.monotonic()
    log(f"bench: {name}: {rounds} rounds of {len(labels)} runs")
    LOADS.append(os.getloadavg()[0])
    records = run_plan(lines, name)
    LOADS.append(os.getloadavg()[0])
    results = {label: [None] * rounds for label in labels}
    for rec in records:
        label, r = rec["label"].split("#")
        if rec["exit"] != 0:
            raise SystemExit(f"bench: {label} (round {r}) exited with {rec['exit']}")
        results[label][int(r)] = rec
    log(f"bench: {name}: done in {time.monotonic() - started:.0f} s")
    return results


# ---------------------------------------------------------------- checks

def check_destinations(shape, count, who):
    new = win_path(rf"{data_of(shape)}\{shape}\new")
    dst = win_path(rf"{data_of(shape)}\{shape}\dst")
    for i in range(count):
        name = f"f{i:05d}.dat"
        if (new / name).read_bytes() != (dst / name).read_bytes():
            raise SystemExit(f"bench: {who} did not update {name} ({shape})")
    # Nothing beside the destinations: no temporary file stays.
    extra = sorted(set(p.name for p in dst.iterdir()) - {f"f{i:05d}.dat" for i in range(SHAPES[shape][0])})
    if extra:
        raise SystemExit(f"bench: {who} left {extra[:3]} beside the destinations ({shape})")


def check_update(shape, version):
    """One real run before timing: every destination gets its new file, the log says
    so, and the backup folder is gone."""
    count = SHAPES[shape][0] if shape != "t4k" else SCALING_COUNTS[0]
    reset_destinations(shape, count)
    prep, command = helper_variant(count, shape, version)
    run_plan(prep + [f"run check {command}"], f"check-{shape}-{version}")
    check_destinations(shape, count, f"Helper ({version})")
    app = app_of(shape)
    text = win_path(rf"{app}\ps.upgrd.log").read_text(errors="replace")
    (WORK / f"check-{shape}-{version}.log").write_text(text)
    if "Succeeded to update new file..." not in text or "Unable to" in text:
        raise SystemExit(f"bench: check {shape}/{version}: the log shows a failed update")
    if win_path(rf"{app}\PsBckp17").exists():
        raise SystemExit(f"bench: check {shape}/{version}: the backup folder stayed")


def check_peer(shape, variant, who, backup):
    count = SHAPES[shape][0]
    reset_destinations(shape, count)
    prep, command = variant(shape)
    run_plan([f"run check {command}"], f"check-{who.split()[0]}-{shape}")
    check_destinations(shape, count, who)
    if win_path(MEDIA[SHAPES[shape][2]] + "\\" + backup).exists():
        raise SystemExit(f"bench: {who} left its backup folder ({shape})")


# ---------------------------------------------------------------- figures

def median_of(results, label, key="us"):
    return statistics.median(rec[key] for rec in results[label])


def per_round(results, label, empty=None):
    """Each round's time of label, less that round's time of empty when given."""
    if empty is None:
        return [rec["us"] for rec in results[label]]
    return [a["us"] - b["us"] for a, b in zip(results[label], results[empty])]


def marginal(results, label, empty):
    """Median over the rounds of (run with files - run without), in microseconds."""
    return statistics.median(per_round(results, label, empty))


def spread(numerators, denominators):
    """The middle half of the rounds' own ratios, as text."""
    ratios = sorted(a / b for a, b in zip(numerators, denominators) if b)
    if len(ratios) < 2:
        return ""
    q = statistics.quantiles(ratios, n=4, method="inclusive")
    return f"{q[0]:.2f}–{q[2]:.2f}"


def ratio_row(scenario, subject, figure, results, a, b, target=None, limit=None, a0=None,
              b0=None, strict=False):
    """A row for median(a - a0) / median(b - b0) (or of whole runs without a0, b0)."""
    num, den = per_round(results, a, a0), per_round(results, b, b0)
    value = statistics.median(num) / statistics.median(den)
    met = None if limit is None else (value < limit if strict else value <= limit)
    return report.Row(scenario, subject, figure, value, target or "(reported)", met,
                      spread=spread(num, den))


def figures(all_results, rounds):
    """The table rows: each target's ratio, and the figures reported beside them."""
    rows = []
    for group, shape, target in (("small", "s64k", 1.10), ("disk", "d64k", 1.05), ("large", "l16m", 1.03)):
        res = all_results.get(group)
        if not res:
            continue
        count, size, medium = SHAPES[shape]
        where = medium_text(medium)
        subject = f"Throughput, {count:,} files of {report.size_text(size)}, on {where}"
        rows.append(ratio_row("1", subject, "marginal cost: Helper (N files − empty list) / "
                              "CopyFloor (N files − none)", res, f"helper.{shape}",
                              f"floor.{shape}", f"≤ {target:.2f}", target, "helper.empty",
                              "floor.empty"))
        rows.append(ratio_row("1", subject, "whole run: Helper / CopyFloor", res,
                              f"helper.{shape}", f"floor.{shape}"))
        rows.append(ratio_row("1", subject, "cost of the whole replacement: CopyFloor / "
                              "CopyFloor --plain, two copies in place (marginal)", res,
                              f"floor.{shape}", f"plain.{shape}", a0="floor.empty",
                              b0="plain.empty"))
        if f"perfile.{shape}" in res:
            rows.append(ratio_row("1", subject, "one flush and rename after another: CopyFloor "
                                  "--per-file / CopyFloor, flushes together (marginal)", res,
                                  f"perfile.{shape}", f"floor.{shape}", a0="perfile.empty",
                                  b0="floor.empty"))
        if f"peer.{shape}" in res:
            peer_subject = f"Peers, {count:,} files of {report.size_text(size)}, on {where}"
            rows.append(ratio_row("4", peer_subject, "whole run: Helper / batch file with xcopy", res,
                                  f"helper.{shape}", f"peer.{shape}", "< 1.00", 1.0, strict=True))
            rows.append(ratio_row("4", peer_subject, "whole run: Helper / NSIS updater with CopyFiles",
                                  res, f"helper.{shape}", f"nsis.{shape}", "< 1.00", 1.0, strict=True))
    scaling = all_results.get("scaling")
    if scaling:
        subject = "Scaling, files of 4 KiB"
        lo, mid, hi = SCALING_COUNTS
        pf = {n: marginal(scaling, f"helper.t4k.{n}", "helper.empty") / n for n in SCALING_COUNTS}
        ff = {n: marginal(scaling, f"floor.t4k.{n}", "floor.empty") / n for n in (mid, hi)}
        rows.append(report.Row("2", subject, f"Helper's marginal cost per file: {lo:,} files / "
                               f"{mid:,}", pf[lo] / pf[mid], "(reported)", None))
        rows.append(report.Row("2", subject, f"Helper's marginal cost per file: {hi:,} files / "
                               f"{mid:,}", pf[hi] / pf[mid], "≤ 1.25", pf[hi] / pf[mid] <= 1.25))
        rows.append(report.Row("2", subject, f"CopyFloor's marginal cost per file: {hi:,} files "
                               f"/ {mid:,}", ff[hi] / ff[mid], "(reported)", None))
        rows.append(report.Row("2", subject, f"growth of the cost per file from {mid:,} to "
                               f"{hi:,} files: Helper's / CopyFloor's", (pf[hi] - pf[mid]) /
                               (ff[hi] - ff[mid]), "(reported)", None))
        rows.append(report.Row("2", subject, f"Helper's cost per file, {hi:,} / {mid:,}, with "
                               f"CopyFloor's growth taken out", (pf[hi] - (ff[hi] - ff[mid])) /
                               pf[mid], "(reported)", None))
    memory = all_results.get("memory")
    if memory:
        lo, hi = SCALING_COUNTS[0], SCALING_COUNTS[-1]
        for key, what in (("ws", "peak working set"), ("pf", "peak pagefile usage")):
            a = median_of(memory, f"helper.t4k.{lo}", key)
            b = median_of(memory, f"helper.t4k.{hi}", key)
            if a <= 0 or b <= 0:
                rows.append(report.Row("2", "Memory", f"{what}: not readable", None,
                                       "≤ 2,048 B per command", False))
                continue
            per_command = (b - a) / (hi - lo)
            rows.append(report.Row(
                "2", "Memory", f"{what}: ({hi:,} − {lo:,} commands) / {hi - lo:,}",
                per_command, "≤ 2,048 B per command", per_command <= 2048, unit="B"))
    agent = all_results.get("agent")
    if agent:
        rows.append(ratio_row("3", f"Agent route, {SHAPES['s64k'][0]:,} files of 64 KiB",
                              "marginal cost: WinVista (through Update.exe) / WinXP (direct)",
                              agent, "vista.s64k", "winxp.s64k", "≤ 1.30", 1.3, "vista.empty",
                              "winxp.empty"))
    startup = all_results.get("startup")
    if startup:
        rows.append(ratio_row("5", "Start-up", "whole run: Helper with an empty list / "
                              "OneDialog", startup, "helper.empty", "dialog", "≤ 1.50", 1.5))
        if "probe" in startup:
            msi = statistics.median(phase_times(r, "start").get("msi_load", 0)
                                    for r in range(rounds["startup"]))
            rows.append(report.Row(
                "5", "Start-up", "the same less msi.dll's load (timed in StartupProbe)",
                (median_of(startup, "helper.empty") - msi) / median_of(startup, "dialog"),
                "(reported)", None))
    return rows


def phase_times(r, kind):
    """The phase file a probe wrote in round r: name -> microseconds."""
    name = {"start": "probe", "steps": "steps", "calls": "calls"}[kind]
    path = win_path(rf"C:\bench\{name}-{r}.txt")
    return dict((w[0], int(w[1])) for w in
                (line.split() for line in path.read_text().splitlines()) if len(w) == 2)


STEPS = (
    ("read_list", "command list read (one registry read per value)"),
    ("wait_command", "scan for a wait command (a second read per value)"),
    ("backup", "backup: each new file copied into PsBckp17"),
    ("copy", "copy: attributes reset, each new file copied over its destination"),
    ("run_command", "scan for a run command (a third read per value)"),
    ("delete_values", "values deleted (a fourth read and a delete per value)"),
    ("remove_backup", "backup folder listed, its files deleted, folder removed"),
)

CALLS = (
    ("RegQueryValueExW_1559", "RegQueryValueExW of a command value (4 per command)"),
    ("SetFileAttributesW", "SetFileAttributesW(destination, NORMAL) (1 per command)"),
    ("CopyFileW_new_file", "CopyFileW into the backup folder (new file)"),
    ("CopyFileW_over_destination", "CopyFileW over the destination"),
    ("FindFiles_backup_folder", "FindFiles, per entry of the backup folder"),
    ("DeleteFileW", "DeleteFileW of a saved file"),
    ("RegDeleteValueW", "RegDeleteValueW of a command value"),
    ("GetFileAttributesW", "GetFileAttributesW (for scale; not in a run)"),
    ("LaunchUpdate_round_trip", "WinVista: one command through Update.exe, no file work"),
    ("FindWindowW", "WinVista: FindWindowW for the agent (1 per command)"),
    ("agent_start_and_first_command", "WinVista: agent started, first command (once a run)"),
)


def update_breakdown(steps, rounds):
    """Steps of a run and calls per command, each against CopyFloor's marginal cost for
    the same files in the same round."""
    count = SHAPES["s64k"][0]
    step_shares = {name: [] for name, _ in STEPS}
    call_shares = {name: [] for name, _ in CALLS}
    for r in range(rounds):
        floor = steps["floor.s64k"][r]["us"] - steps["floor.empty"][r]["us"]
        st, ca = phase_times(r, "steps"), phase_times(r, "calls")
        for name, _ in STEPS:
            step_shares[name].append(st.get(name, 0) / floor)
        for name, _ in CALLS:
            call_shares[name].append(ca.get(name, 0) / floor)
    # A call made once per command costs, over the list, its total against the floor's
    # total: the same number as one call against the floor's cost per file. The agent's
    # start, made once a run, is spread over the list the same way.
    return {
        "steps": [[text, statistics.median(step_shares[name])] for name, text in STEPS],
        "calls": [[text, statistics.median(call_shares[name])] for name, text in CALLS],
        "count": count,
    }


PHASES = (
    ("start", "process start: CreateProcessW until wWinMain (imported DLLs loaded)"),
    ("log", "program folder, log path, old log deleted, first log line"),
    ("texts", "language library: mres000.dll loaded, twelve strings, freed"),
    ("msi_load", "msi.dll loaded (with the DLLs it needs)"),
    ("runtime", "runtime query: MsiQueryProductStateW, its log line, msi.dll freed"),
    ("list", "update key opened, command list read"),
    ("window", "progress window created, shown and painted"),
    ("sequence", "update sequence, empty list: mutex, backup folder, log lines, values"),
    ("close", "window closed, agent link ended, last log line"),
    ("exit", "process exit: wWinMain's return until the parent sees the end"),
)


def startup_breakdown(startup, rounds):
    """Shares of an empty run from StartupProbe's phase files and its whole runs."""
    per_phase = {name: [] for name, _ in PHASES}
    sxs = []
    for r in range(rounds):
        phases = phase_times(r, "start")
        total = startup["probe"][r]["us"]
        for name, _ in PHASES:
            if name != "exit":
                per_phase[name].append(phases.get(name, 0))
        per_phase["exit"].append(total - sum(phases.values()))
        sxs.append(phases.get("sxs_listing", 0))
    probe_total = median_of(startup, "probe")
    dialog = median_of(startup, "dialog")
    rows = [[text, statistics.median(per_phase[name]) / probe_total,
             statistics.median(per_phase[name]) / dialog] for name, text in PHASES]
    note = (f"StartupProbe (bench/startup_probe) runs Helper's start-up frame with the same "
            f"product functions and a clock at each phase; its whole run is "
            f"{probe_total / median_of(startup, 'helper.empty'):.2f}× Helper's. Shares are "
            f"medians over the rounds, so they need not add up to 100%. Not part of a run "
            f"in which Windows Installer knows the runtime: listing C:\\windows\\WinSxS "
            f"for the side-by-side check would add "
            f"{statistics.median(sxs) / dialog:.2f}× OneDialog's run.")
    return {"rows": rows, "note": note}


# ---------------------------------------------------------------- main

def main():
    only = [g for g in os.environ.get("PS_BENCH_ONLY", "").split(",") if g]
    rounds = rounds_from_environment(dict(QUICK_ROUNDS if QUICK else DEFAULT_ROUNDS))
    WORK.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    prepare(only)
    check_update("s64k", "-")
    check_update("s64k", "vista")
    check_peer("s64k", peer_variant, "the batch file", "peer-backup")
    check_peer("s64k", nsis_variant, "the NSIS updater", "nsis-backup")
    if DISK is not None and (not only or "disk" in only):
        check_update("d64k", "-")
        check_peer("d64k", peer_variant, "the batch file", "peer-backup")
        check_peer("d64k", nsis_variant, "the NSIS updater", "nsis-backup")
    all_results, durations = {}, {}
    for name, (kind, variants) in groups().items():
        if only and name not in only:
            continue
        if name == "disk" and DISK is None:
            log("bench: disk: no real disk mapped as D: (PS_BENCH_DISK_ROOT); left out")
            continue
        t = time.monotonic()
        all_results[name] = run_group(name, kind, variants, rounds[name])
        durations[name] = time.monotonic() - t
    (WORK / "results.json").write_text(json.dumps(all_results, indent=1))
    breakdowns = {}
    if "startup" in all_results:
        breakdowns["startup"] = startup_breakdown(all_results["startup"], rounds["startup"])
    if "steps" in all_results:
        breakdowns["update"] = update_breakdown(all_results["steps"], rounds["steps"])
    (WORK / "breakdowns.json").write_text(json.dumps(breakdowns, indent=1))
    rows = figures(all_results, rounds)
    total = time.monotonic() - started
    print(report.table_text(rows))
    log(f"bench: whole run {total / 60:.1f} min ("
        + ", ".join(f"{g} {d:.0f} s" for g, d in durations.items()) + ")")
    if os.environ.get("PS_BENCH_NO_DOC") != "1":
        report.write(ROOT / "docs" / "performance.md", rows,
                     {g: rounds[g] for g in all_results}, QUICK, HERE / "notes.md",
                     breakdowns, LOADS, total)
        log("bench: wrote docs/performance.md")


if __name__ == "__main__":
    main()

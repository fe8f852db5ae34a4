#!/usr/bin/env python3
"""Runs the benchmark pairs in a throwaway Wine prefix and writes docs/performance.md.

The machine is shared and noisy, so no absolute time is reported: every figure is a
ratio of two commands measured side by side. Each round runs every command of a group
once, in an order that rotates from round to round; BenchDriver.exe (inside the prefix)
times each run from just before CreateProcessW to the end of the process. Figures are
medians over the rounds; marginal costs are taken within a round (run with N files minus
the same program's run with none) before the median.

Called by bench/run.sh, which makes the prefix and keeps its wineserver up. Environment:
  PS_BENCH_QUICK=1     a few rounds only (a smoke run of the whole harness)
  PS_BENCH_ROUNDS=N    rounds of every group (overrides the defaults)
  PS_BENCH_ONLY=a,b    only these groups (main, scaling, agent, startup)
  PS_BENCH_NO_DOC=1    measure and print, but leave docs/performance.md alone
"""
import json
import os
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
WINE64 = os.environ["PS_WINE64"]

APP = r"C:\bench\app"
DATA = r"C:\bench\data"
HELPER = APP + r"\Helper.exe"

# Shapes of the update: name -> (files, bytes per file).
SHAPES = {
    "s64k": (1000, 64 * 1024),
    "l16m": (20, 16 * 1024 * 1024),
    "t4k": (10000, 4 * 1024),
}
SCALING_COUNTS = (100, 1000, 10000)

QUICK = os.environ.get("PS_BENCH_QUICK") == "1"
# Rounds per group: chosen so that a full `make bench` stays near 15 minutes on the
# 2-core machine (see the timings printed at the end of a run).
DEFAULT_ROUNDS = {"main": 9, "scaling": 5, "memory": 3, "agent": 9, "startup": 21}
QUICK_ROUNDS = {"main": 2, "scaling": 1, "memory": 1, "agent": 2, "startup": 5}


def win_path(path):
    """Host path of a C:\\ path inside the prefix."""
    assert path.startswith("C:\\")
    return DRIVE / path[3:].replace("\\", "/")


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- data preparation

def write_shape(name):
    count, size = SHAPES[name]
    new = win_path(rf"{DATA}\{name}\new")
    dst = win_path(rf"{DATA}\{name}\dst")
    new.mkdir(parents=True, exist_ok=True)
    dst.mkdir(parents=True, exist_ok=True)
    for i in range(count):
        # Incompressible content; the old and new versions differ.
        (new / f"f{i:05d}.dat").write_bytes(os.urandom(size))
        (dst / f"f{i:05d}.dat").write_bytes(os.urandom(size))


def reset_destinations(name, count):
    dst = win_path(rf"{DATA}\{name}\dst")
    for i in range(count):
        (dst / f"f{i:05d}.dat").write_bytes(b"old")


def stage_programs():
    app = win_path(APP)
    app.mkdir(parents=True, exist_ok=True)
    for name in ("Helper.exe", "Update.exe", "mres000.dll", "CopyFloor.exe", "OneDialog.exe",
                 "BenchDriver.exe", "StartupProbe.exe"):
        source = BIN / name
        if source.exists():
            (app / name).write_bytes(source.read_bytes())
    (app / "xcopy_update.bat").write_bytes((HERE / "peer" / "xcopy_update.bat").read_bytes())


def prepare():
    started = time.monotonic()
    stage_programs()
    for name in SHAPES:
        write_shape(name)
    log(f"bench: data prepared in {time.monotonic() - started:.1f} s")


# ---------------------------------------------------------------- plans and runs

def helper_variant(count=0, shape="s64k", version="-"):
    prep = [f"version Helper.exe {version}",
            f"list {count} {DATA}\\{shape}\\new {DATA}\\{shape}\\dst"]
    return prep, HELPER


def floor_variant(shape, count):
    return [], (rf"{APP}\CopyFloor.exe {DATA}\{shape}\new {DATA}\{shape}\dst "
                rf"C:\bench\floor-backup {count}")


def peer_variant(shape):
    return [], (rf"C:\windows\system32\cmd.exe /c {APP}\xcopy_update.bat "
                rf"{DATA}\{shape}\new {DATA}\{shape}\dst C:\bench\peer-backup")


def groups():
    """Each group: label -> (steps before the run, command line). Every label of a group
    runs once per round."""
    s64k, l16m = SHAPES["s64k"][0], SHAPES["l16m"][0]
    lo, hi = SCALING_COUNTS[0], SCALING_COUNTS[-1]
    return {
        "main": ("run", {
            "helper.empty": helper_variant(0),
            "floor.empty": floor_variant("s64k", 0),
            "helper.s64k": helper_variant(s64k, "s64k"),
            "floor.s64k": floor_variant("s64k", s64k),
            "helper.l16m": helper_variant(l16m, "l16m"),
            "floor.l16m": floor_variant("l16m", l16m),
            "peer.s64k": peer_variant("s64k"),
        }),
        "scaling": ("run", {
            "helper.empty": helper_variant(0, "t4k"),
            **{f"helper.t4k.{n}": helper_variant(n, "t4k") for n in SCALING_COUNTS},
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
    records = run_plan(lines, name)
    results = {label: [None] * rounds for label in labels}
    for rec in records:
        label, r = rec["label"].split("#")
        if rec["exit"] != 0:
            raise SystemExit(f"bench: {label} (round {r}) exited with {rec['exit']}")
        results[label][int(r)] = rec
    log(f"bench: {name}: done in {time.monotonic() - started:.0f} s")
    return results


# ---------------------------------------------------------------- checks

def check_update(shape, version):
    """One real run before timing: every destination gets its new file, the log says
    so, and the backup folder is gone."""
    count = SHAPES[shape][0] if shape != "t4k" else SCALING_COUNTS[0]
    reset_destinations(shape, count)
    prep, command = helper_variant(count, shape, version)
    run_plan(prep + [f"run check {command}"], f"check-{shape}-{version}")
    new, dst = win_path(rf"{DATA}\{shape}\new"), win_path(rf"{DATA}\{shape}\dst")
    for i in range(count):
        name = f"f{i:05d}.dat"
        if (new / name).read_bytes() != (dst / name).read_bytes():
            raise SystemExit(f"bench: check {shape}/{version}: {name} was not updated")
    text = win_path(rf"{APP}\ps.upgrd.log").read_text(errors="replace")
    (WORK / f"check-{shape}-{version}.log").write_text(text)
    if "Succeeded to update new file..." not in text or "Unable to" in text:
        raise SystemExit(f"bench: check {shape}/{version}: the log shows a failed update")
    if win_path(rf"{APP}\PsBckp17").exists():
        raise SystemExit(f"bench: check {shape}/{version}: the backup folder stayed")


def check_peer():
    count = SHAPES["s64k"][0]
    reset_destinations("s64k", count)
    prep, command = peer_variant("s64k")
    run_plan([f"run check {command}"], "check-peer")
    new, dst = win_path(rf"{DATA}\s64k\new"), win_path(rf"{DATA}\s64k\dst")
    for i in range(count):
        name = f"f{i:05d}.dat"
        if (new / name).read_bytes() != (dst / name).read_bytes():
            raise SystemExit(f"bench: the batch file did not update {name}")
    if win_path(r"C:\bench\peer-backup").exists():
        raise SystemExit("bench: the batch file left its backup folder")


# ---------------------------------------------------------------- figures

def median_of(results, label, key="us"):
    return statistics.median(rec[key] for rec in results[label])


def marginal(results, label, empty):
    """Median over the rounds of (run with files - run without), in microseconds."""
    return statistics.median(a["us"] - b["us"] for a, b in zip(results[label], results[empty]))


def figures(all_results, rounds):
    rows = []
    main = all_results.get("main")
    if main:
        for shape, target in (("s64k", 1.10), ("l16m", 1.03)):
            count, size = SHAPES[shape]
            mh = marginal(main, f"helper.{shape}", "helper.empty")
            mf = marginal(main, f"floor.{shape}", "floor.empty")
            rows.append(report.Row(
                "1", f"Throughput, {count:,} files of {report.size_text(size)}",
                f"marginal cost: Helper (N files − empty list) / CopyFloor (N files − none)",
                mh / mf, f"≤ {target:.2f}", mh / mf <= target))
            whole = median_of(main, f"helper.{shape}") / median_of(main, f"floor.{shape}")
            rows.append(report.Row(
                "1", f"Throughput, {count:,} files of {report.size_text(size)}",
                "whole run: Helper / CopyFloor", whole, "(reported)", None))
        ratio = median_of(main, "helper.s64k") / median_of(main, "peer.s64k")
        rows.append(report.Row(
            "4", f"Peer, {SHAPES['s64k'][0]:,} files of 64 KiB",
            "whole run: Helper / batch file with xcopy", ratio, "< 1.00", ratio < 1.0))
    scaling = all_results.get("scaling")
    if scaling:
        per_file = {n: marginal(scaling, f"helper.t4k.{n}", "helper.empty") / n
                    for n in SCALING_COUNTS}
        for n in SCALING_COUNTS:
            if n == 1000:
                continue
            ratio = per_file[n] / per_file[1000]
            ok = ratio <= 1.25 if n == 10000 else None
            rows.append(report.Row(
                "2", "Scaling, files of 4 KiB",
                f"marginal cost per file: {n:,} files / 1,000 files", ratio,
                "≤ 1.25" if n == 10000 else "(reported)", ok))
    memory = all_results.get("memory")
    if memory:
        lo, hi = SCALING_COUNTS[0], SCALING_COUNTS[-1]
        for key, what in (("ws", "peak working set"), ("pf", "peak pagefile usage")):
            a = median_of(memory, f"helper.t4k.{lo}", key)
            b = median_of(memory, f"helper.t4k.{hi}", key)
            if a < 0 or b < 0:
                rows.append(report.Row("2", "Memory", f"{what}: not readable", None,
                                       "≤ 2,048 B per command", False))
                continue
            per_command = (b - a) / (hi - lo)
            rows.append(report.Row(
                "2", "Memory", f"{what}: ({hi:,} − {lo:,} commands) / {hi - lo:,}",
                per_command, "≤ 2,048 B per command", per_command <= 2048, unit="B"))
    agent = all_results.get("agent")
    if agent:
        mv = marginal(agent, "vista.s64k", "vista.empty")
        mx = marginal(agent, "winxp.s64k", "winxp.empty")
        rows.append(report.Row(
            "3", f"Agent route, {SHAPES['s64k'][0]:,} files of 64 KiB",
            "marginal cost: WinVista (through Update.exe) / WinXP (direct)",
            mv / mx, "≤ 1.30", mv / mx <= 1.3))
    startup = all_results.get("startup")
    if startup:
        ratio = median_of(startup, "helper.empty") / median_of(startup, "dialog")
        rows.append(report.Row(
            "5", "Start-up", "whole run: Helper with an empty list / OneDialog", ratio,
            "≤ 1.50", ratio <= 1.5))
    return rows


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
        path = win_path(rf"C:\bench\probe-{r}.txt")
        phases = dict((w[0], int(w[1])) for w in
                      (line.split() for line in path.read_text().splitlines()) if len(w) == 2)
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
    rounds = dict(QUICK_ROUNDS if QUICK else DEFAULT_ROUNDS)
    if os.environ.get("PS_BENCH_ROUNDS"):
        rounds = {g: int(os.environ["PS_BENCH_ROUNDS"]) for g in rounds}
    WORK.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    prepare()
    check_update("s64k", "-")
    check_update("s64k", "vista")
    check_peer()
    all_results, durations = {}, {}
    for name, (kind, variants) in groups().items():
        if only and name not in only:
            continue
        t = time.monotonic()
        all_results[name] = run_group(name, kind, variants, rounds[name])
        durations[name] = time.monotonic() - t
    (WORK / "results.json").write_text(json.dumps(all_results, indent=1))
    phases_path = WORK / "startup-phases.json"
    if "startup" in all_results:
        phases_path.write_text(json.dumps(startup_breakdown(all_results["startup"],
                                                            rounds["startup"]), indent=1))
    rows = figures(all_results, rounds)
    total = time.monotonic() - started
    print(report.table_text(rows))
    log(f"bench: whole run {total / 60:.1f} min ("
        + ", ".join(f"{g} {d:.0f} s" for g, d in durations.items()) + ")")
    if os.environ.get("PS_BENCH_NO_DOC") != "1":
        report.write(ROOT / "docs" / "performance.md", rows,
                     {g: rounds[g] for g in all_results}, QUICK, HERE / "notes.md",
                     phases_path)
        log("bench: wrote docs/performance.md")


if __name__ == "__main__":
    main()

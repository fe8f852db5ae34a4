#!/usr/bin/env python3
"""Runs the documentation's shell examples on the build machine.

A block marked <!-- doc-test shell: FILE --> runs in a fresh folder that holds FILE,
made from the resource script marked <!-- doc-test resource-script: LIBRARY --> before it
in the same page. The library it builds must import nothing, have no entry point and
hold every string of the script, in UTF-16.
"""
import pathlib
import re
import subprocess
import sys
import tempfile

MARK = re.compile(r"^\s*<!-- doc-test ([a-z-]+)(?::\s*(.*?))? -->\s*$")


def fenced_block(lines, start):
    """The lines of the fenced block after lines[start] (a mark), blank lines skipped."""
    i = start + 1
    while i < len(lines) and not lines[i].strip():
        i += 1
    if i >= len(lines) or not lines[i].strip().startswith("```"):
        return None
    block = []
    for line in lines[i + 1:]:
        if line.strip().startswith("```"):
            return block
        block.append(line)
    return None


def script_strings(script):
    """The texts of a STRINGTABLE's lines: id, "text" ("" is a quote, \\n a line break)."""
    texts = []
    for line in script:
        m = re.match(r'^\s*\d+\s*,\s*"(.*)"\s*$', line)
        if m:
            texts.append(m.group(1).replace('""', '"').replace("\\n", "\n"))
    return texts


def check_library(path, script, objdump):
    problems = []
    info = subprocess.run([objdump, "-p", str(path)], capture_output=True, text=True, check=True).stdout
    if "DLL Name" in info:
        problems.append(f"{path.name} imports DLLs")
    entry = re.search(r"AddressOfEntryPoint\s+([0-9a-fA-F]+)", info)
    if not entry or int(entry.group(1), 16) != 0:
        problems.append(f"{path.name} has an entry point")
    data = path.read_bytes()
    strings = script_strings(script)
    if not strings:
        problems.append("the resource script holds no strings")
    for text in strings:
        if text.encode("utf-16-le") not in data:
            problems.append(f"{path.name} lacks the string {text!r}")
    return problems


def main(docs_folder):
    failures = []
    examples = 0
    for page in sorted(pathlib.Path(docs_folder).glob("*.md")):
        lines = page.read_text(encoding="utf-8").splitlines()
        scripts = {}
        last_script = None
        for i, line in enumerate(lines):
            m = MARK.match(line)
            if not m:
                continue
            kind, argument = m.group(1), (m.group(2) or "").strip()
            where = f"{page.name}:{i + 1}"
            if kind == "resource-script":
                last_script = fenced_block(lines, i)
                scripts[argument] = last_script
            elif kind == "shell":
                examples += 1
                block = fenced_block(lines, i)
                if block is None or last_script is None:
                    failures.append(f"{where}: a shell example needs its block and a resource script before it")
                    continue
                with tempfile.TemporaryDirectory() as work:
                    folder = pathlib.Path(work)
                    (folder / argument).write_text("\n".join(last_script) + "\n", encoding="utf-8")
                    for command in block:
                        if not command.strip():
                            continue
                        run = subprocess.run(command, shell=True, cwd=folder, capture_output=True, text=True)
                        if run.returncode != 0:
                            failures.append(f"{where}: `{command}` failed ({run.returncode}): {run.stderr.strip()}")
                            break
                    else:
                        outputs = re.findall(r"-o\s+(\S+\.dll)", "\n".join(block))
                        if not outputs:
                            failures.append(f"{where}: the example builds no library")
                            continue
                        tool = block[-1].split()[0].replace("-gcc", "-objdump")
                        for problem in check_library(folder / outputs[-1], last_script, tool):
                            failures.append(f"{where}: {problem}")
    if examples == 0:
        failures.append("no shell examples found")
    for failure in failures:
        print(failure)
    print(f"{examples} shell example(s) run, {len(failures)} problem(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

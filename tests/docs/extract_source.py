#!/usr/bin/env python3
"""Takes a piece of code out of the documentation, so that the tests build what a page shows.

extract_source.py DOCS NAME OUTPUT writes the fenced block that follows the one mark
<!-- doc-test source: NAME --> among the pages DOCS/*.md to OUTPUT (left alone when it
already holds the same text, so that nothing is rebuilt for nothing). Fails when there is
no such mark, or more than one.
"""
import pathlib
import re
import sys

MARK = re.compile(r"^\s*<!-- doc-test source:\s*(.*?) -->\s*$")


def blocks(docs, name):
    for page in sorted(pathlib.Path(docs).glob("*.md")):
        lines = page.read_text(encoding="utf-8").splitlines()
        for i, line in enumerate(lines):
            m = MARK.match(line)
            if not m or m.group(1) != name:
                continue
            j = i + 1
            while j < len(lines) and not lines[j].strip():
                j += 1
            if j >= len(lines) or not lines[j].strip().startswith("```"):
                raise SystemExit(f"{page.name}:{i + 1}: the mark of {name} is not followed by a fenced block")
            end = j + 1
            while end < len(lines) and not lines[end].strip().startswith("```"):
                end += 1
            yield page.name, i + 1, j + 2, lines[j + 1:end]


def main():
    docs, name, output = sys.argv[1:4]
    found = list(blocks(docs, name))
    if len(found) != 1:
        places = ", ".join(f"{page}:{line}" for page, line, _, _ in found) or "none"
        raise SystemExit(f"extract_source: {len(found)} marks of {name} in {docs} ({places}); there must be one")
    page, _, first, block = found[0]
    # Taken from the page by this script; the compiler's messages point into the page.
    text = f'#line {first} "docs/{page}"\n' + "\n".join(block) + "\n"
    out = pathlib.Path(output)
    if not out.exists() or out.read_text(encoding="utf-8") != text:
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()

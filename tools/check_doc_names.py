#!/usr/bin/env python3
"""Checks that what a document of the tree names is where it says.

A map of the code that names a file no longer there sends its reader to the wrong
room, and nothing else fails when a file moves. Two rules, on the inline code spans
outside fenced blocks:

1. A span that reads as a path of the tree exists: `app/core/core.h`, a folder ending
   in "/" (`tobrin-base/`), a path without its extension for the header and source of
   that name (`tobrin-base/own_environment`), a pattern (`platform/fake/*.cpp`) that
   matches a file, the program of a command (`scripts/format --check`). A span that
   holds a placeholder (`ui/src/locales/<code>.json`) is not a path of the tree.
2. In a table with a "folder" and a "holds" column, each plain name of the "holds"
   cell lives in the row's folder (not below it): a snake_case name is a file of the
   folder (`run` for run.h or run.cpp), a CamelCase one a type the folder's headers
   define (`class`, `struct`, `enum` or an alias; a forward declaration does not count).

Usage: check_doc_names.py <source root> <document>...
"""
import re
import sys
from pathlib import Path

CODE_SPAN = re.compile(r"`([^`\n]+)`")
FENCE = re.compile(r"^\s*(```|~~~)")
PLAIN_NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
# A path: words of letters, digits, '.', '-', '_' or '*' joined by '/', with a '/' in it
# or a file extension (a dot followed by a letter), like ".clang-format" or "a.cpp".
PATH_LIKE = re.compile(r"^\.?[\w*-]+(?:\.[\w*-]+)*(?:/[\w.*-]+)*/?$")
HAS_EXTENSION = re.compile(r"\.[A-Za-z][\w-]*$")
# What a name without a '/' must end in to be taken for a file (`settings.json`), so
# that a call or a member (`table.add`) is not; alone, one is an extension (`.cpp`).
FILE_ENDINGS = re.compile(r".\.(h|cpp|c|py|sh|ts|tsx|js|json|md|txt|cmake|map|in|so|wav|onnx|bin|clang-format)$")
SOURCE_SUFFIXES = (".h", ".cpp")


def code_spans(text):
    """(line number, span) of each inline code span outside fenced blocks; the span is
    None for a line that leaves one open, which Markdown allows but this reader would
    not check."""
    inside = False
    open_span = False
    for number, line in enumerate(text.splitlines(), start=1):
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            if line.count("`") % 2:
                if not open_span:
                    yield number, None
                open_span = not open_span
            for match in CODE_SPAN.finditer(line):
                yield number, match.group(1).strip()


def path_of_span(span):
    """The tree path a span names, or None when it names none."""
    if "<" in span or "::" in span or "://" in span or span.startswith(("-", "/", "~", "$")):
        return None
    span = span.split()[0] if " " in span else span
    if not PATH_LIKE.match(span):
        return None
    if "/" not in span and not FILE_ENDINGS.search(span):
        return None
    return span


def path_problem(root, path):
    """Why `path` is not in the tree under `root`, or None."""
    target = root / path.rstrip("/")
    if "*" in path:
        return None if any(root.glob(path)) else "matches no file"
    if path.endswith("/"):
        return None if target.is_dir() else "is no folder"
    if target.exists():
        return None
    if not HAS_EXTENSION.search(path.rsplit("/", 1)[-1]):
        if any(target.with_name(target.name + suffix).is_file() for suffix in SOURCE_SUFFIXES):
            return None
    return "does not exist"


def table_rows(text):
    """(line number, folder cell, holds cell) of each row of a folder/holds table."""
    header = None
    for number, line in enumerate(text.splitlines(), start=1):
        stripped = line.strip()
        if not stripped.startswith("|"):
            header = None
            continue
        cells = [cell.strip() for cell in stripped.strip("|").split("|")]
        if header is None:
            words = [cell.lower() for cell in cells]
            header = (words.index("folder"), words.index("holds")) if "folder" in words and "holds" in words else ()
            continue
        if not header or all(set(cell) <= set("-: ") for cell in cells):
            continue
        folder, holds = header
        if max(folder, holds) < len(cells):
            yield number, cells[folder], cells[holds]


# A definition of type {0}: a class or struct (attributes allowed) or an enum, not only
# declared, or an alias.
DEFINITION = (r"\b(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?{0}\b(?!\s*;)"
              r"|\benum\s+(?:class\s+)?{0}\b(?!\s*;)"
              r"|\busing\s+{0}\s*=")


def defines_type(folder, name):
    pattern = re.compile(DEFINITION.format(re.escape(name)))
    return any(pattern.search(header.read_text(errors="replace")) for header in folder.glob("*.h"))


def name_problem(folders, name):
    """Why `name` does not live in any of `folders`, or None."""
    if name[0].isupper():
        return None if any(defines_type(folder, name) for folder in folders) else "is no type defined there"
    return None if any(any(folder.glob(name + ".*")) for folder in folders) else "is no file there"


def problems(root, document):
    """Each problem of `document` as "line: what"."""
    root = Path(root)
    text = Path(document).read_text()
    found = []
    for number, span in code_spans(text):
        if span is None:
            found.append(f"{number}: a code span runs over the end of the line: keep each on one line")
            continue
        path = path_of_span(span)
        if path is not None:
            why = path_problem(root, path)
            if why:
                found.append(f"{number}: `{path}` {why}")
    for number, folder_cell, holds_cell in table_rows(text):
        folders = [root / span.rstrip("/") for span in CODE_SPAN.findall(folder_cell) if span.endswith("/")]
        folders = [folder for folder in folders if folder.is_dir()]
        if not folders:
            continue
        for name in CODE_SPAN.findall(holds_cell):
            if PLAIN_NAME.match(name):
                why = name_problem(folders, name)
                if why:
                    shown = ", ".join(f"{folder.relative_to(root)}/" for folder in folders)
                    found.append(f"{number}: `{name}` in the row of {shown} {why}")
    return found


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = Path(argv[1])
    failed = False
    for document in argv[2:]:
        for problem in problems(root, document):
            print(f"{document}:{problem}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

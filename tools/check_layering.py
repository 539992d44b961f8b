#!/usr/bin/env python3
"""Fails when a source file includes a folder its layer may not see.

The layers, bottom up: tobrin-base and platform (operating-system facilities) know
nothing of ours; the libraries know the base, platform and each other; the desktop
framework knows only the base; the application sees everything. A library that needs
the application is handed an interface instead of including it.

Usage: check_layering.py <repository top>
"""
import re
import sys
from pathlib import Path

LIBRARIES = {"tobrin-store", "tobrin-audio", "tobrin-engine", "tobrin-cloud", "tobrin-hotkeys"}

# For each folder, the folders of ours its files may include.
ALLOWED = {
    "tobrin-base": {"tobrin-base"},
    "platform": {"platform"},
    "desktop": {"desktop", "tobrin-base"},
    **{lib: {"tobrin-base", "platform"} | LIBRARIES for lib in LIBRARIES},
}
OURS = set(ALLOWED) | {"app", "tools", "bench"}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.MULTILINE)
SOURCES = {".h", ".hpp", ".cpp", ".cc"}


def violations(top: Path):
    for folder, allowed in sorted(ALLOWED.items()):
        root = top / folder
        if not root.is_dir():
            continue
        for path in sorted(root.rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                line = text.count("\n", 0, match.start()) + 1
                where = f"{path.relative_to(top)}:{line}"
                if target.startswith("../") or "/../" in target:
                    yield f"{where}: includes {target!r} by a relative path that climbs out of its folder"
                    continue
                head = target.split("/", 1)[0]
                if "/" in target and head in OURS and head not in allowed:
                    yield f"{where}: {folder} may not include {target!r}"


def main() -> int:
    top = Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    found = list(violations(top))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} forbidden include(s); see docs/architecture.md for the layers")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

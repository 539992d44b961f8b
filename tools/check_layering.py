#!/usr/bin/env python3
"""Fails when a source file includes a folder its layer may not see.

The layers, bottom up: tobrin-base and platform (operating-system facilities) know
nothing of ours; the libraries know the base, platform and each other; the desktop
framework knows only the base; the application sees everything. A library that needs
the application is handed an interface instead of including it.

Inside the application (app/, one folder per area) the same holds between areas:
core/ is the ground floor and includes no other area; program/ wires the real parts
together, is the one place that names the Linux implementations of platform/, and is
included by no other area (the shell included); the shell's windows are reached
through core/shell_hooks.h; the lower steps of the dictation road (speech, text,
history, delivery) see only core/ and themselves. A test may include another area's
test helpers (its tests/) and the program's real parts.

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


# The ground floor of the application: its own sources (not its tests, which build a
# Core from the real parts above it) include no other area. What Core holds of the
# areas above is forward-declared or an interface they implement.
APP_GROUND = "core"

# Areas of app/ whose sources (tests included) may include only these areas of app/.
APP_ALLOWED = {
    "speech": {"speech", "core"},
    "text": {"text", "core"},
    "history": {"history"},
    "delivery": {"delivery", "core"},
}
# Areas of app/ that only the listed areas (and app/main.cpp) may include; the
# exceptions are single headers meant to be seen from below.
APP_GUARDED = {
    "program": ({"program"}, set()),
    "shell": ({"shell", "program"}, set()),
    "commands": ({"commands", "program", "mossline"}, set()),
}


def app_violations(top: Path, path: Path, target: str):
    """The rules between the application's areas, for one include of app/<area>/..."""
    parts = path.relative_to(top).parts
    area = parts[1] if len(parts) > 2 else None  # None: app/main.cpp
    if target.startswith("platform/linux/") and area != "program":
        yield f"only app/program may include {target!r}"
        return
    if not target.startswith("app/"):
        return
    target_parts = target.split("/")
    if len(target_parts) < 3:
        return
    target_area = target_parts[1]
    # Test helpers are shared between the areas' tests, and a test may build the
    # program's real parts.
    if "tests" in parts and (target_parts[2] == "tests" or target_area == "program"):
        return
    if area == APP_GROUND and "tests" not in parts and target_area != APP_GROUND:
        yield f"app/{area} is the ground floor and may not include {target!r}"
    if area in APP_ALLOWED and target_area not in APP_ALLOWED[area]:
        yield f"app/{area} may not include {target!r}"
    guarded = APP_GUARDED.get(target_area)
    if area is not None and guarded and area not in guarded[0] and target not in guarded[1]:
        yield f"app/{area} may not include {target!r}"


def source_files(root: Path):
    for path in sorted(root.rglob("*")):
        if path.suffix in SOURCES and path.is_file():
            yield path


def includes(path: Path):
    text = path.read_text(encoding="utf-8", errors="replace")
    for match in INCLUDE.finditer(text):
        yield match.group(1), text.count("\n", 0, match.start()) + 1


def violations(top: Path):
    app = top / "app"
    if app.is_dir():
        for path in source_files(app):
            for target, line in includes(path):
                for problem in app_violations(top, path, target):
                    yield f"{path.relative_to(top)}:{line}: {problem}"
    for folder, allowed in sorted(ALLOWED.items()):
        root = top / folder
        if not root.is_dir():
            continue
        for path in source_files(root):
            for target, line in includes(path):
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

#!/usr/bin/env python3
"""Writes the installation's notices file: the licence text of every component of
others that the installation carries, from assets/licenses/components.json and from
the bundler's list of the packages that ended up in the built page.

It refuses (exit 1, naming each fault) when a component has no licence text, when the
page bundles a package that no credit covers or whose licence differs from its
credit's, and when a credit names a package the page no longer bundles: the notices
file and the About tab's credits then stay in step with what is shipped.

  make_notices.py --components FILE --source DIR --page-licences FILE --page-folder DIR
                  --output FILE
  make_notices.py --components FILE --check-installed PREFIX
      (every library and model under PREFIX is ours or a listed component's)
"""

import argparse
import fnmatch
import json
import sys
from pathlib import Path

RULE = "=" * 78

HEADER = """\
Tobrin is released under the MIT licence (see LICENSE beside this file). Its sounds
and icons are its own and come under the same licence.

An installation of Tobrin also carries the work of others, listed below with the
licence under which each is used. The system libraries it links (GTK, WebKitGTK,
SQLite, FFmpeg and others) are not part of it: they come with the system, with their
own copyright files.
"""

# What an installation holds of ours that looks like a bundled component.
OUR_FILES = ("lib/tobrin/libtobrin-program.so",)


class Faults:
    def __init__(self):
        self.found = []

    def add(self, text):
        self.found.append(text)


def licences_of(credit_licence):
    """The licence names of a credit ("MIT / ISC" gives MIT and ISC)."""
    return {part.strip() for part in credit_licence.split("/") if part.strip()}


def read_text(source, name, faults, component):
    path = Path(name) if Path(name).is_absolute() else source / name
    try:
        text = path.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as error:
        faults.add(f"{component}: no licence text at {name} ({error.strerror or error})")
        return None
    if not text.strip():
        faults.add(f"{component}: the licence text {name} is empty")
        return None
    return text


def component_sections(manifest, source, page_folder, faults):
    sections = []
    for component in manifest["components"]:
        name = component["name"]
        # A component of the page that the bundler does not list (a font, reached
        # through CSS) is named by the files it leaves in the built page.
        in_page = component.get("in_page")
        if in_page and page_folder and not any(page_folder.glob(in_page)):
            faults.add(f"{name}: components.json lists it, but the built page holds no {in_page}")
            continue
        texts = [read_text(source, text, faults, name) for text in component.get("texts", [])]
        if not component.get("texts"):
            faults.add(f"{name}: no licence text is named")
        if all(texts) and texts:
            heading = f"{name}\nLicence: {component['licence']}\nCarried: {component['carried']}"
            sections.append((heading, "\n\n".join(text.strip() for text in texts)))
    return sections


def page_sections(manifest, bundled, faults):
    """One section per bundled package, each checked against the credit covering it."""
    group_of = {}
    for group in manifest.get("page", []):
        for package in group["packages"]:
            group_of[package] = group
    sections = []
    seen = set()
    for package in sorted(bundled, key=lambda p: (p.get("name") or "", p.get("version") or "")):
        name = package.get("name") or "(a package without a name)"
        seen.add(name)
        group = group_of.get(name)
        if group is None:
            faults.add(f"the page bundles {name}, which no credit in components.json covers")
            continue
        licence = package.get("license") or ""
        if licence not in licences_of(group["licence"]):
            faults.add(f"the page bundles {name} under '{licence or 'no licence'}', "
                       f"but its credit '{group['name']}' says {group['licence']}")
        text = (package.get("licenseText") or "").strip()
        if not text:
            faults.add(f"the page bundles {name} {package.get('version')}, which comes without a licence text")
            continue
        notice = (package.get("noticeText") or "").strip()
        heading = (f"{name} {package.get('version')} (in the page; credited as {group['name']})\n"
                   f"Licence: {licence}")
        sections.append((heading, text + (f"\n\n{notice}" if notice else "")))
    for name, group in sorted(group_of.items()):
        if name not in seen:
            faults.add(f"the credit '{group['name']}' names {name}, which the page no longer bundles")
    return sections


def write_notices(manifest, source, bundled, page_folder=None):
    """The notices text, or the faults that keep it from being complete."""
    faults = Faults()
    sections = (component_sections(manifest, source, page_folder, faults)
                + page_sections(manifest, bundled, faults))
    if faults.found:
        return None, faults.found
    parts = [HEADER]
    for heading, text in sections:
        parts.append(f"{RULE}\n{heading}\n{RULE}\n\n{text}\n")
    return "\n".join(parts), []


def check_installed(manifest, prefix):
    """Libraries and models under prefix that neither we nor a listed component account for."""
    patterns = list(OUR_FILES)
    for component in manifest["components"]:
        patterns.extend(component.get("files", []))
    unaccounted = []
    for path in sorted(prefix.rglob("*")):
        if not path.is_file():
            continue
        relative = path.relative_to(prefix).as_posix()
        bundled_kind = relative.startswith("lib/") or path.suffix == ".onnx" or ".so" in path.suffixes
        if bundled_kind and not any(fnmatch.fnmatchcase(relative, pattern) for pattern in patterns):
            unaccounted.append(relative)
    return unaccounted


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--components", type=Path, required=True)
    parser.add_argument("--source", type=Path)
    parser.add_argument("--page-licences", type=Path)
    parser.add_argument("--page-folder", type=Path)
    parser.add_argument("--output", type=Path)
    parser.add_argument("--check-installed", type=Path)
    args = parser.parse_args()
    manifest = json.loads(args.components.read_text(encoding="utf-8"))

    if args.check_installed:
        unaccounted = check_installed(manifest, args.check_installed)
        for relative in unaccounted:
            print(f"installed but not in {args.components.name}, so without a licence text: {relative}")
        return 1 if unaccounted else 0

    if not (args.source and args.page_licences and args.output):
        parser.error("--source, --page-licences and --output are needed to write the notices")
    bundled = json.loads(args.page_licences.read_text(encoding="utf-8"))
    text, faults = write_notices(manifest, args.source, bundled, args.page_folder)
    if faults:
        for fault in faults:
            print(f"make_notices: {fault}", file=sys.stderr)
        print("make_notices: (third_party/ and ui/node_modules come from scripts/setup: run it again when "
              "a text there is missing)", file=sys.stderr)
        return 1
    args.output.parent.mkdir(parents=True, exist_ok=True)
    temporary = args.output.with_name(args.output.name + ".tmp")
    temporary.write_text(text, encoding="utf-8")
    temporary.replace(args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())

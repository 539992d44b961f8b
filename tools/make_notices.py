#!/usr/bin/env python3
"""Writes the installation's notices file: the licence text of every component of
others that the installation carries, from assets/licenses/components.json and from
the bundler's list of the packages that ended up in the built page.

It refuses (exit 1, naming each fault) when a component has no licence text or names
one outside the source tree, when the page bundles a package that no credit covers or
whose licence differs from its credit's, when a credit names a package the page no
longer bundles, and when a prebuilt library holds code of others that no component
claims or no longer holds a component listed in it: the notices file and the About
tab's credits then stay in step with what is shipped.

  make_notices.py --components FILE --source DIR --page-licences FILE --page-folder DIR
                  [--libraries INSTALLED_FOLDER=FOLDER] --output FILE
  make_notices.py --components FILE --check-installed PREFIX
      (every library and model under PREFIX is ours or a listed component's)
"""

import argparse
import fnmatch
import json
import re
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

# A prebuilt library shows whose code it holds in two ways that survive a release
# build: the first name of each C++ symbol (a namespace, or a class in the global
# one) and the source paths that assertions and log lines keep, which CMake's
# FetchContent puts under _deps/<name>-src/. Every such name must be claimed by a
# component's marks; a C library that leaves neither is named by a "text" mark.
MANGLED_FIRST_NAME = re.compile(rb"_Z(?:T[VIS])?N[rVKO]*(\d{1,3})([A-Za-z_][A-Za-z0-9_]*)")
FETCHED_SOURCE = re.compile(rb"_deps/([A-Za-z0-9_.+-]+?)-src/")
# The compiler's own run time, in every C++ library; it asks for no notice (GCC's
# runtime library exception).
RUNTIME_NAMES = ("std", "__gnu_cxx", "__cxxabiv1", "_GLOBAL__N_1")
MARK_KINDS = ("namespace", "source", "text")
# Bundlers keep a stylesheet's licence comments (/*! ... */) and drop the others.
CSS_LICENCE_COMMENT = re.compile(r"/\*!(.*?)\*/", re.S)


class Faults:
    def __init__(self):
        self.found = []

    def add(self, text):
        self.found.append(text)


def licences_of(credit_licence):
    """The licence names of a credit ("MIT / ISC" gives MIT and ISC)."""
    return {part.strip() for part in credit_licence.split("/") if part.strip()}


def read_text(source, name, faults, component):
    # Only texts the source tree carries: a system's documentation folder is left out
    # of minimal and container images, and its texts follow the system's versions,
    # not the ones we ship.
    if Path(name).is_absolute() or ".." in Path(name).parts:
        faults.add(f"{component}: the licence text {name} is not in the source tree "
                   "(commit it under assets/licenses/)")
        return None
    path = source / name
    try:
        text = path.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as error:
        faults.add(f"{component}: no licence text at {name} ({error.strerror or error})")
        return None
    if not text.strip():
        faults.add(f"{component}: the licence text {name} is empty")
        return None
    return text


def all_components(manifest):
    """The credited components, then the others' code that they carry inside them."""
    return list(manifest["components"]) + list(manifest.get("within", []))


def page_texts(page_folder, pattern):
    for path in sorted(page_folder.glob(pattern)):
        try:
            yield path.read_text(encoding="utf-8", errors="replace")
        except OSError:
            continue


def component_sections(manifest, source, page_folder, faults):
    sections = []
    # A licence text that several components share (Apache-2.0's) is written once;
    # the later ones point to it.
    written = {}
    for component in all_components(manifest):
        name = component["name"]
        # A component of the page that the bundler does not list (a font, reached
        # through CSS) is named by the files it leaves in the built page.
        in_page = component.get("in_page")
        if in_page and page_folder:
            if not any(page_folder.glob(in_page)):
                faults.add(f"{name}: components.json lists it, but the built page holds no {in_page}")
                continue
            in_page_text = component.get("in_page_text")
            if in_page_text and not any(in_page_text in text for text in page_texts(page_folder, in_page)):
                faults.add(f"{name}: components.json lists it, but no {in_page} of the built page holds "
                           f"'{in_page_text}'")
                continue
        texts = [read_text(source, text, faults, name) for text in component.get("texts", [])]
        if not component.get("texts"):
            faults.add(f"{name}: no licence text is named")
        if all(texts) and texts:
            heading = f"{name}\nLicence: {component['licence']}\nCarried: {component['carried']}"
            parts = []
            for path, text in zip(component["texts"], texts):
                if path in written:
                    parts.append(f"(The text of {component['licence']} is given above, under {written[path]}.)")
                else:
                    written[path] = name
                    parts.append(text.strip())
            sections.append((heading, "\n\n".join(parts)))
    return sections


def page_licence_comments(manifest, page_folder, faults):
    """Each licence comment the page's stylesheets keep belongs to a listed component."""
    claims = [component["in_page_text"] for component in all_components(manifest) if component.get("in_page_text")]
    for path in sorted(page_folder.rglob("*.css")):
        text = path.read_text(encoding="utf-8", errors="replace")
        for comment in CSS_LICENCE_COMMENT.findall(text):
            if not any(claim in comment for claim in claims):
                faults.add(f"the page's {path.relative_to(page_folder).as_posix()} keeps the licence comment "
                           f"'/*!{comment.strip()[:80]}*/', which no component in components.json claims")


def marks_of(manifest, library):
    """(component name, [(kind, value)]) for each component listing marks in library."""
    listed = []
    for component in all_components(manifest):
        marks = component.get("marks", {}).get(library)
        if marks is not None:
            listed.append((component["name"], [tuple(mark.split(" ", 1)) for mark in marks]))
    return listed


def libraries_with_marks(manifest):
    return sorted({library for component in all_components(manifest) for library in component.get("marks", {})})


def library_origins(data):
    """The first names of the library's C++ symbols and its fetched sources' names."""
    names = set()
    for match in MANGLED_FIRST_NAME.finditer(data):
        length = int(match.group(1))
        if len(match.group(2)) >= length:
            names.add(match.group(2)[:length].decode("ascii"))
    sources = {match.group(1).decode("ascii") for match in FETCHED_SOURCE.finditer(data)}
    return names, sources


def check_library(manifest, library, data):
    """Faults of one prebuilt library's contents against the components listed in it."""
    faults = []
    names, sources = library_origins(data)
    claimed_names = list(RUNTIME_NAMES)
    claimed_sources = []
    for component, marks in marks_of(manifest, library):
        found = False
        for kind, value in marks:
            if kind == "namespace":
                claimed_names.append(value)
                found = found or any(fnmatch.fnmatchcase(name, value) for name in names)
            elif kind == "source":
                claimed_sources.append(value)
                found = found or value in sources
            else:
                found = found or value.encode("utf-8") in data
        if not found:
            faults.append(f"{component}: components.json finds it in {library}, but none of its marks is there "
                          f"any more ({', '.join(' '.join(mark) for mark in marks)})")
    for name in sorted(names):
        if not any(fnmatch.fnmatchcase(name, pattern) for pattern in claimed_names):
            faults.append(f"{library} holds code of 'namespace {name}', which no component in components.json "
                          "claims: add the component with its licence text and marks")
    for name in sorted(sources - set(claimed_sources)):
        faults.append(f"{library} holds code built from 'source {name}', which no component in components.json "
                      "claims: add the component with its licence text and marks")
    return faults


def check_libraries(manifest, folders, faults):
    """folders maps an installed folder (lib/tobrin) to where its libraries are now."""
    for library in libraries_with_marks(manifest):
        installed_folder, _, file_name = library.rpartition("/")
        folder = folders.get(installed_folder)
        if folder is None:
            faults.add(f"{library}: components.json lists its contents, but no --libraries folder holds it")
            continue
        try:
            data = (folder / file_name).read_bytes()
        except OSError as error:
            faults.add(f"{library}: cannot read {folder / file_name} ({error.strerror or error})")
            continue
        for fault in check_library(manifest, library, data):
            faults.add(fault)


def manifest_faults(manifest):
    """What is wrong with the manifest itself, before any file is read."""
    faults = []
    for component in all_components(manifest):
        for library, marks in component.get("marks", {}).items():
            for mark in marks:
                kind, _, value = mark.partition(" ")
                if kind not in MARK_KINDS or not value:
                    faults.append(f"{component['name']}: the mark '{mark}' in {library} is not one of "
                                  f"{', '.join(kind + ' VALUE' for kind in MARK_KINDS)}")
    return faults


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


def write_notices(manifest, source, bundled, page_folder=None, library_folders=None):
    """The notices text, or the faults that keep it from being complete."""
    faults = Faults()
    for fault in manifest_faults(manifest):
        faults.add(fault)
    sections = (component_sections(manifest, source, page_folder, faults)
                + page_sections(manifest, bundled, faults))
    if page_folder:
        page_licence_comments(manifest, page_folder, faults)
    if library_folders is not None:
        check_libraries(manifest, library_folders, faults)
    if faults.found:
        return None, faults.found
    parts = [HEADER]
    for heading, text in sections:
        parts.append(f"{RULE}\n{heading}\n{RULE}\n\n{text}\n")
    return "\n".join(parts), []


def check_installed(manifest, prefix):
    """Libraries and models under prefix that neither we nor a listed component account for."""
    patterns = list(OUR_FILES)
    for component in all_components(manifest):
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
    parser.add_argument("--libraries", action="append", default=[], metavar="INSTALLED_FOLDER=FOLDER",
                        help="where the prebuilt libraries of an installed folder are now (repeatable)")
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
    folders = {}
    for pair in args.libraries:
        installed_folder, separator, folder = pair.partition("=")
        if not separator:
            parser.error(f"--libraries wants INSTALLED_FOLDER=FOLDER, not {pair}")
        folders[installed_folder.strip("/")] = Path(folder)
    text, faults = write_notices(manifest, args.source, bundled, args.page_folder, folders)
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

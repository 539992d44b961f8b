#!/usr/bin/env python3
"""Fails when two files of one target share a name private to a file.

A unity build compiles a target's files in batches, each batch one translation unit,
so a file-private name (anything in an anonymous namespace, a `static` at namespace
scope, a macro left defined) declared by two files of a target is a redefinition, or
an overload picked by the wrong file, exactly when the two fall in one batch. Where the
batches fall changes whenever a file is added, so the check looks at every pair of a
target's files, never at the batches.

Usage: check_unity_names.py <sources list>, a file of "target<TAB>source file" lines
(written by the configuration, see cmake/tobrin.cmake).
"""
import re
import sys
from collections import defaultdict
from pathlib import Path

_RAW_STRING = re.compile(r'R"([^()\s\\]{0,16})\((.*?)\)\1"', re.S)
_TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
_DEFINE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+([A-Za-z_]\w*)", re.M)
_UNDEF = re.compile(r"^[ \t]*#[ \t]*undef[ \t]+([A-Za-z_]\w*)", re.M)
_DIRECTIVE = re.compile(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", re.M)
_IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
_TYPE_HEAD = re.compile(r"\b(?:struct|class|union|enum(?:\s+(?:class|struct))?)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)")
_KEYWORDS = {
    "const", "constexpr", "consteval", "constinit", "static", "inline", "thread_local", "volatile",
    "unsigned", "signed", "int", "long", "short", "char", "bool", "double", "float", "void", "auto",
    "mutable", "extern", "typename", "noexcept", "override", "final", "return", "operator",
}


def _blank(match):
    # Keeps line breaks, so that line numbers and directives stay where they were.
    return re.sub(r"[^\n]", " ", match.group(0))


def _code_of(text):
    """The text without comments, string or character literals, or directives."""
    text = _RAW_STRING.sub(lambda m: '""' + "\n" * m.group(0).count("\n"), text)
    text = _TOKEN.sub(lambda m: _blank(m) if m.group(0).startswith("/") else '""', text)
    return _DIRECTIVE.sub(_blank, text)


def _macros(text):
    """Macros a file defines and leaves defined for the files after it."""
    without_comments = _TOKEN.sub(lambda m: _blank(m) if m.group(0).startswith("/") else '""', text)
    defined = set(_DEFINE.findall(without_comments))
    return defined - set(_UNDEF.findall(without_comments))


def _strip_angles(text):
    """The text with every template argument list (<...>) taken out."""
    out, depth = [], 0
    for i, c in enumerate(text):
        if c == "<" and not text[i - 1 : i] == "<" and not text[i + 1 : i + 2] in ("<", "="):
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif not depth:
            out.append(c)
    return "".join(out)


def _declared_name(declaration):
    """The name a declaration at namespace scope introduces, or None."""
    text = " ".join(declaration.split())
    text = re.sub(r"\[\[.*?\]\]", " ", text)
    text = re.sub(r"^template\s*<.*?>\s*(?=[A-Za-z_])", "", text)
    text = _strip_angles(text).strip()
    if not text or text.startswith(("using namespace", "static_assert", "extern \"", "friend ")):
        return None
    alias = re.match(r"using\s+([A-Za-z_]\w*)\s*=", text)
    if alias:
        return alias.group(1)
    if text.startswith(("using ", "namespace ")):
        return None
    head = _TYPE_HEAD.match(re.sub(r"^(?:typedef\s+)?", "", text))
    if head and "(" not in text.split(head.group(1), 1)[0]:
        rest = text[head.end() :].lstrip()
        if not rest or rest[0] in ":{;" or rest.startswith("final"):
            return head.group(1)
    # A function: the name before the first parenthesis; a variable: the last name
    # before its initialiser.
    cut = len(text)
    for mark in ("=", "(", "[", "{"):
        at = text.find(mark)
        if at >= 0:
            cut = min(cut, at)
    before = text[:cut].rstrip()
    if before.endswith("operator") or re.search(r"operator\s*\S*$", before):
        return None
    names = _IDENTIFIER.findall(before)
    if not names:
        return None
    name = names[-1]
    if name in _KEYWORDS or before.endswith("::" + name) and "::" in before.split()[-1]:
        return None
    # A macro's invocation (TEST(...), TOBRIN_FOO(...)) declares nothing by that name.
    if name.isupper() and cut < len(text) and text[cut] == "(":
        return None
    return name


def private_names(text):
    """Names a C++ file keeps to itself: declared in an anonymous namespace, `static`
    at namespace scope, or a macro it leaves defined."""
    code = _code_of(text)
    names = {f"macro {name}" for name in _macros(text)}
    scopes = []  # "anonymous", "namespace" or "other", innermost last
    pending = []

    def at_namespace_scope():
        return all(scope != "other" for scope in scopes)

    def record(declaration):
        declaration = declaration.strip()
        if not declaration:
            return
        # An attribute may stand before `static` ([[maybe_unused]] static void PrintTo...).
        is_static = re.match(
            r"(?:template\s*<.*?>\s*)?(?:\[\[.*?\]\]\s*|inline\s+|constexpr\s+)*static\b", declaration, re.S
        )
        if "anonymous" in scopes or is_static:
            name = _declared_name(declaration)
            if name:
                names.add(name)

    for c in code:
        if not at_namespace_scope():
            if c == "{":
                scopes.append("other")
            elif c == "}":
                scopes.pop()
            continue
        if c == "{":
            declaration = "".join(pending)
            pending = []
            opened = re.search(r"(?:^|[;\s])(?:inline\s+)?namespace(\s+[\w:]+)?\s*$", declaration)
            if opened and not re.search(r"=\s*$", declaration):
                scopes.append("namespace" if opened.group(1) else "anonymous")
            elif re.search(r"extern\s*\"\"\s*$", declaration):
                scopes.append("namespace")
            else:
                record(declaration)
                scopes.append("other")
        elif c == "}":
            if scopes:
                scopes.pop()
            pending = []
        elif c == ";":
            record("".join(pending))
            pending = []
        else:
            pending.append(c)
    return names


def _read_source(path):
    # A generated file not made yet (its target not built) has nothing to compare.
    path = Path(path)
    return path.read_text(errors="replace") if path.exists() else ""


def clashes(target_sources, read=_read_source):
    """(target, name, files) for each private name two files of one target declare."""
    found = []
    for target, sources in sorted(target_sources.items()):
        owners = defaultdict(list)
        for source in sorted(set(sources)):
            for name in private_names(read(source)):
                owners[name].append(source)
        for name, files in sorted(owners.items()):
            if len(files) > 1:
                found.append((target, name, files))
    return found


def read_sources_list(path):
    targets = defaultdict(list)
    for line in Path(path).read_text().splitlines():
        if "\t" in line:
            target, source = line.split("\t", 1)
            if source.endswith((".cpp", ".cc", ".cxx")):
                targets[target].append(source)
    return targets


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    targets = read_sources_list(argv[1])
    if not targets:
        print(f"{argv[1]}: no target's sources listed", file=sys.stderr)
        return 2
    found = clashes(targets)
    for target, name, files in found:
        print(f"{target}: {name} is private to each of {', '.join(files)}; rename one")
    if found:
        return 1
    count = sum(len(set(sources)) for sources in targets.values())
    print(f"{count} files of {len(targets)} targets share no file-private name")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

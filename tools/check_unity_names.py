#!/usr/bin/env python3
"""Fails when two files of one target declare names that cannot share a unity batch.

A unity build compiles a target's files in batches, each batch one translation unit.
Where the batches fall changes whenever a file is added, so the check looks at every
pair of a target's files, never at the batches. The rule it reads whole:

- A name private to a .cpp file lives in the file's anonymous namespace. A `static`
  or a `const`/`constexpr` variable at namespace scope outside one is an error in
  itself: it has internal linkage, so two files may each define it and link, until a
  batch puts them together.
- Two files of a target may not both declare a name in related namespaces (the same
  one, or one enclosing the other) when one of the two is private to its file: in
  one batch that is a redefinition, an ambiguity, or an overload or inner name that
  silently takes over the other file's calls. Unscoped enumerators count as names.
- Two files may not both define, in the same named namespace, what a program may
  define in each of its translation units (a class, an enum, an alias to another
  type, an inline or constexpr function or variable, a template): that links, but is
  a redefinition in one batch.
- A macro a file leaves defined may not appear in another file's code, nor be defined
  there differently: it rewrites every later file of the batch.

Usage: check_unity_names.py <sources list>, a file of "target<TAB>source file" lines
(written by the configuration, see cmake/tobrin.cmake).
"""
import re
import sys
from collections import defaultdict
from dataclasses import dataclass
from pathlib import Path

_RAW_STRING = re.compile(r'R"([^()\s\\]{0,16})\((.*?)\)\1"', re.S)
_TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
_MACRO_DIRECTIVE = re.compile(
    r"^[ \t]*#[ \t]*(define|undef)[ \t]+([A-Za-z_]\w*)((?:[^\n]*\\\n)*[^\n]*)", re.M)
_DIRECTIVE = re.compile(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", re.M)
_IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
_TYPE_HEAD = re.compile(r"\b(struct|class|union|enum(?:\s+(?:class|struct))?)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)")
_KEYWORDS = {
    "const", "constexpr", "consteval", "constinit", "static", "inline", "thread_local", "volatile",
    "unsigned", "signed", "int", "long", "short", "char", "bool", "double", "float", "void", "auto",
    "mutable", "extern", "typename", "noexcept", "override", "final", "return", "operator",
}


@dataclass(frozen=True)
class Name:
    """One name a file declares at namespace scope."""

    name: str
    scope: tuple  # the named namespaces around it, outermost first
    private: bool  # internal linkage: in an anonymous namespace, `static`, or a const variable
    anonymous: bool  # declared inside an anonymous namespace
    kind: str  # "type", "alias", "function", "variable", "enumerator"
    shared: bool = False  # a definition each translation unit may hold (inline, template, type)
    alias_of: str = ""  # for an alias, the type it names

    def display(self):
        return "::".join((*self.scope, self.name))


def _blank(match):
    # Keeps line breaks, so that line numbers and directives stay where they were.
    return re.sub(r"[^\n]", " ", match.group(0))


def _without_comments(text):
    text = _RAW_STRING.sub(lambda m: '""' + "\n" * m.group(0).count("\n"), text)
    return _TOKEN.sub(lambda m: _blank(m) if m.group(0).startswith("/") else '""', text)


def _code_of(text):
    """The text without comments, string or character literals, or directives."""
    return _DIRECTIVE.sub(_blank, _without_comments(text))


def macros(text):
    """Macros a file leaves defined for the files after it: name -> its definition."""
    defined = {}
    for directive, name, rest in _MACRO_DIRECTIVE.findall(_without_comments(text)):
        if directive == "undef":
            defined.pop(name, None)
        else:
            defined[name] = " ".join(rest.replace("\\\n", " ").split())
    return defined


def _first_macro_directive(text, name):
    """("define", definition) or ("undef", "") for a file's first directive on name, or None."""
    for directive, defined, rest in _MACRO_DIRECTIVE.findall(_without_comments(text)):
        if defined == name:
            return directive, " ".join(rest.replace("\\\n", " ").split())
    return None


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


def _declared(declaration, has_body):
    """(name, kind, alias target) a declaration at namespace scope introduces, or None."""
    text = " ".join(declaration.split())
    text = re.sub(r"\[\[.*?\]\]", " ", text)
    text = re.sub(r"^template\s*<.*?>\s*(?=[A-Za-z_])", "", text)
    # The type an alias names, template arguments and all.
    alias = re.match(r"using\s+([A-Za-z_]\w*)\s*=\s*(.*)$", text)
    if alias:
        return alias.group(1), "alias", alias.group(2).strip()
    text = _strip_angles(text).strip()
    if not text or text.startswith(("using namespace", "static_assert", "extern \"", "friend ")):
        return None
    if text.startswith(("using ", "namespace ")):
        return None
    typedef = re.match(r"typedef\s+(.*?)\s*\b([A-Za-z_]\w*)$", text)
    if typedef and "(" not in text:
        return typedef.group(2), "alias", typedef.group(1)
    head = _TYPE_HEAD.match(text)
    if head and "(" not in text.split(head.group(2), 1)[0]:
        rest = text[head.end() :].lstrip()
        if rest.startswith("::"):
            return None  # a member class of a class declared elsewhere
        if not rest or rest[0] in ":{" or rest.startswith("final"):
            # Only a definition: a type declared twice and defined once is no clash.
            return (head.group(2), "type", "") if has_body else None
        if rest[0] == ";":
            return None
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
    kind = "function" if cut < len(text) and text[cut] == "(" else "variable"
    return name, kind, before[: -len(name)]


def _is_const_object(type_part):
    """Whether a variable of this declared type is itself const (so of internal linkage)."""
    words = set(_IDENTIFIER.findall(type_part))
    if "constexpr" in words:
        return True
    indirection = max(type_part.rfind("*"), type_part.rfind("&"))
    if indirection < 0:
        return "const" in words
    return "const" in _IDENTIFIER.findall(type_part[indirection:])


def _enumerators(body):
    names = []
    for item in _strip_angles(body).split(","):
        match = re.match(r"\s*([A-Za-z_]\w*)", item)
        if match:
            names.append(match.group(1))
    return names


def _matching_brace(code, start):
    depth = 0
    for i in range(start, len(code)):
        if code[i] == "{":
            depth += 1
        elif code[i] == "}":
            depth -= 1
            if not depth:
                return i
    return len(code)


def declarations(text):
    """The names a C++ file declares at namespace scope (see Name)."""
    code = _code_of(text)
    found = []
    scopes = []  # ("named", [parts]), ("anonymous",) or ("linkage",), innermost last

    def where():
        named = tuple(part for scope in scopes if scope[0] == "named" for part in scope[1])
        return named, any(scope[0] == "anonymous" for scope in scopes)

    def record(declaration, has_body):
        declaration = declaration.strip()
        if not declaration:
            return None
        declared = _declared(declaration, has_body)
        if not declared:
            return None
        name, kind, detail = declared
        scope, anonymous = where()
        head = " ".join(declaration.split())
        specifiers = set(_IDENTIFIER.findall(re.sub(r"\[\[.*?\]\]", " ", head).split(name, 1)[0]))
        is_static = "static" in specifiers
        is_inline = "inline" in specifiers or (kind == "function" and specifiers & {"constexpr", "consteval"})
        is_template = head.startswith("template")
        const_variable = (kind == "variable" and not specifiers & {"inline", "extern"}
                          and _is_const_object(detail))
        private = anonymous or is_static or const_variable
        shared = not private and (kind in ("type", "alias") or is_inline or is_template)
        entry = Name(name, scope, private, anonymous, kind, shared, detail if kind == "alias" else "")
        found.append(entry)
        return entry

    i = 0
    pending_start = 0
    while i < len(code):
        c = code[i]
        if c == "{":
            declaration = code[pending_start:i]
            opened = re.search(r"(?:^|[;\s])(inline\s+)?namespace(\s+[\w:]+)?\s*$", declaration)
            if opened and not re.search(r"=\s*$", declaration):
                if opened.group(2):
                    parts = [part for part in opened.group(2).strip().split("::") if part]
                    scopes.append(("named", [part for part in parts if part != "inline"]))
                else:
                    scopes.append(("anonymous",))
                i += 1
            elif re.search(r"extern\s*\"\"\s*$", declaration):
                scopes.append(("linkage",))
                i += 1
            else:
                end = _matching_brace(code, i)
                entry = record(declaration, has_body=True)
                enum = _TYPE_HEAD.search(" ".join(declaration.split()))
                if entry and entry.kind == "type" and enum and enum.group(1) == "enum":
                    # An unscoped enum's enumerators are names of the enclosing scope.
                    for enumerator in _enumerators(code[i + 1 : end]):
                        found.append(Name(enumerator, entry.scope, entry.private, entry.anonymous,
                                          "enumerator", entry.shared))
                i = end + 1
            pending_start = i
        elif c == "}":
            if scopes:
                scopes.pop()
            i += 1
            pending_start = i
        elif c == ";":
            record(code[pending_start:i], has_body=False)
            i += 1
            pending_start = i
        else:
            i += 1
    return found


def private_names(text):
    """Names a C++ file keeps to itself, and the macros it leaves defined ("macro NAME")."""
    names = {entry.name for entry in declarations(text) if entry.private}
    return names | {f"macro {name}" for name in macros(text)}


def misplaced(text):
    """Names private to a file by their linkage but outside its anonymous namespace."""
    return sorted({entry.display() for entry in declarations(text) if entry.private and not entry.anonymous})


def _related(outer, inner):
    return outer[: len(inner)] == inner or inner[: len(outer)] == outer


def _clash(first, second):
    """Whether two names of two files cannot share a batch."""
    if first.name != second.name:
        return False
    if first.kind == second.kind == "alias" and first.alias_of == second.alias_of:
        return False  # an alias may be declared again to the same type
    if first.private or second.private:
        return _related(first.scope, second.scope)
    return first.shared and second.shared and first.scope == second.scope


def _macro_clash(name, definition, other_text, other_identifiers):
    directive = _first_macro_directive(other_text, name)
    if directive:
        kind, other_definition = directive
        return kind == "define" and other_definition != definition
    return name in other_identifiers


def _read_source(path):
    # A generated file not made yet (its target not built) has nothing to compare.
    path = Path(path)
    return path.read_text(errors="replace") if path.exists() else ""


def clashes(target_sources, read=_read_source):
    """(target, name, files) for each name two files of one target cannot both declare."""
    found = []
    for target, sources in sorted(target_sources.items()):
        texts = {source: read(source) for source in sorted(set(sources))}
        by_name = defaultdict(list)
        defined = {}
        identifiers = {}
        for source, text in texts.items():
            for entry in declarations(text):
                by_name[entry.name].append((source, entry))
            defined[source] = macros(text)
            identifiers[source] = set(_IDENTIFIER.findall(_code_of(text)))
        pairs = defaultdict(set)
        for entries in by_name.values():
            for at, (source, first) in enumerate(entries):
                for other, second in entries[at + 1 :]:
                    if other != source and _clash(first, second):
                        shown = min(first.display(), second.display(), key=len)
                        pairs[shown].update((source, other))
        for source, names in defined.items():
            for name, definition in names.items():
                for other in texts:
                    if other != source and _macro_clash(name, definition, texts[other], identifiers[other]):
                        pairs[f"macro {name}"].update((source, other))
        for name, owners in sorted(pairs.items()):
            found.append((target, name, sorted(owners)))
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
    failed = False
    for source in sorted({source for sources in targets.values() for source in sources}):
        for name in misplaced(_read_source(source)):
            print(f"{source}: {name} is private to the file; declare it in the file's anonymous namespace")
            failed = True
    for target, name, files in clashes(targets):
        print(f"{target}: {name} cannot be in one batch with itself: {', '.join(files)}; rename one")
        failed = True
    if failed:
        return 1
    count = sum(len(set(sources)) for sources in targets.values())
    print(f"{count} files of {len(targets)} targets share no name a batch cannot hold twice")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

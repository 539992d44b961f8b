#!/usr/bin/env python3
"""The document check finds each kind of name that is not where the text says, and
lets through what names no file of the tree."""
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from check_doc_names import problems  # noqa: E402

# A small tree: a library folder with a header, its source and a test folder.
TREE = {
    "lib/widget.h": "#pragma once\nclass Widget {\n};\nstruct Gear;\nenum class Mode { A };\nusing Count = int;\n",
    "lib/widget.cpp": "",
    "lib/tests/widget_test.cpp": "class Hidden {};\n",
    "other/thing.h": "class Thing {\n};\n",
    "scripts/format": "",
    ".clang-format": "",
}

# (text of the document, the names it must report; none: it passes)
CASES = [
    # Paths of the tree.
    ("`lib/widget.h` and `lib/` and `lib/tests/`", []),
    ("`lib/gadget.h`", ["lib/gadget.h"]),
    ("`lib/widget.h/`", ["lib/widget.h/"]),  # a file given as a folder
    ("`lbi/`", ["lbi/"]),
    ("`lib/widget` names its header and source", []),
    ("`lib/gadget`", ["lib/gadget"]),
    ("`lib/*.cpp` and `lib/*.h`", []),
    ("`lib/*.py`", ["lib/*.py"]),
    ("`scripts/format --check` and `scripts/lint --fix`", ["scripts/lint"]),
    ("`.clang-format` and `widget.json`", ["widget.json"]),
    # Not paths of the tree: placeholders, identifiers, calls, switches, extensions.
    ("`<prefix>/bin/tool` `lib/<name>.h` `Widget` `std::span` `table.add` `--help` `.cpp` `1.5`", []),
    ("`/dev/dri` `~/.config` `app://localhost/` `TOOL_DATA_DIR`", []),
    # A span over a line end would go unread.
    ("`scripts/\nlint`", ["a code span runs over"]),
    # Inside a fenced block nothing is read.
    ("```\n`lib/gadget.h`\n```", []),
    # Names in a row of a folder/holds table live in that folder.
    (
        "| folder | holds | library |\n|---|---|---|\n"
        "| `lib/` | `widget`, `Widget`, `Mode`, `Count` | `lib_target` |",
        [],
    ),
    ("| folder | holds |\n|---|---|\n| `lib/` | `gadget` |", ["gadget"]),
    ("| folder | holds |\n|---|---|\n| `lib/` | `Thing` |", ["Thing"]),  # defined in another folder
    ("| folder | holds |\n|---|---|\n| `lib/` | `Gear` |", ["Gear"]),  # only declared
    ("| folder | holds |\n|---|---|\n| `lib/` | `Hidden` |", ["Hidden"]),  # below the folder
    ("| folder | holds |\n|---|---|\n| `lib/`, `other/` | `Thing`, `widget` |", []),
    # Other tables are not read for names.
    ("| name | effect |\n|---|---|\n| `lib/` | `gadget` |", []),
]


class CheckDocNames(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            for path, text in TREE.items():
                (root / path).parent.mkdir(parents=True, exist_ok=True)
                (root / path).write_text(text)
            document = root / "map.md"
            for text, expected in CASES:
                with self.subTest(text=text):
                    document.write_text(text + "\n")
                    found = problems(root, document)
                    self.assertEqual(len(found), len(expected), found)
                    for name, problem in zip(expected, found):
                        self.assertIn(name if " " in name else f"`{name}`", problem)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Every letter of each page catalog is covered by a font installed on this machine.

WebKit draws a letter that no font holds as an empty box, and fontconfig answers for
each installed font which characters it holds; scripts/setup installs the fonts, so on
a machine it has set up every catalog reads.
"""

import json
import shutil
import subprocess
import sys
import unicodedata
import unittest
from pathlib import Path

LOCALES = Path(__file__).resolve().parents[2] / "ui" / "src" / "locales"


def catalog_letters(catalog):
    """The letters and marks of a catalog's texts (its keys are never shown)."""
    found = set()
    pending = [catalog]
    while pending:
        value = pending.pop()
        if isinstance(value, dict):
            pending.extend(value.values())
        elif isinstance(value, list):
            pending.extend(value)
        elif isinstance(value, str):
            found.update(c for c in value if unicodedata.category(c)[0] in "LM")
    return found


def parse_charset(text):
    """The code points of fontconfig's charset notation: hexadecimal values and ranges."""
    points = set()
    for part in text.split():
        low, _, high = part.partition("-")
        points.update(range(int(low, 16), int(high or low, 16) + 1))
    return points


def installed_coverage():
    """Every code point some installed font holds, and the number of fonts asked."""
    listing = subprocess.run(["fc-list", "--format", "%{charset}\n"], capture_output=True, text=True,
                             check=True).stdout
    covered = set()
    fonts = 0
    for line in listing.splitlines():
        covered |= parse_charset(line)
        fonts += 1
    return covered, fonts


def describe(letters):
    return ", ".join(f"{c} U+{ord(c):04X} {unicodedata.name(c, '?')}" for c in sorted(letters)[:8])


class CatalogFonts(unittest.TestCase):
    longMessage = False
    def test_charset_notation(self):
        self.assertEqual(parse_charset("20-22 41 900-902"), {0x20, 0x21, 0x22, 0x41, 0x900, 0x901, 0x902})
        self.assertEqual(parse_charset(""), set())

    def test_every_catalog_letter_has_a_font(self):
        covered, fonts = installed_coverage()
        self.assertGreater(fonts, 0, "fontconfig lists no font at all")
        catalogs = sorted(LOCALES.glob("*.json"))
        self.assertEqual(len(catalogs), 26)
        for path in catalogs:
            with self.subTest(catalog=path.stem):
                letters = catalog_letters(json.loads(path.read_text(encoding="utf-8")))
                self.assertTrue(letters)
                missing = {c for c in letters if ord(c) not in covered}
                self.assertFalse(missing, f"{len(missing)} letters of {path.name} have no installed font "
                                 f"(scripts/setup installs the fonts): {describe(missing)}")


if __name__ == "__main__":
    if shutil.which("fc-list") is None:
        sys.exit("fc-list is not installed (scripts/setup --test)")
    unittest.main()

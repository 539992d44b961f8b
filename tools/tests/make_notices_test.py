#!/usr/bin/env python3
"""The notices generator refuses to write an incomplete notices file: each way a
bundled component can lack its licence text, or drift from the credits, is one case
over a small fixture; and an installation's libraries and models are each accounted
for."""

import copy
import importlib.util
import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TOOL = Path(__file__).resolve().parent.parent / "make_notices.py"
spec = importlib.util.spec_from_file_location("make_notices", TOOL)
make_notices = importlib.util.module_from_spec(spec)
spec.loader.exec_module(make_notices)

MANIFEST = {
    "components": [
        {"name": "Engine", "licence": "MIT", "carried": "compiled in", "texts": ["engine/LICENSE"]},
        {"name": "Runtime", "licence": "Apache-2.0", "carried": "lib/app/libruntime.so",
         "files": ["lib/app/libruntime.so"], "texts": ["licenses/runtime.txt"]},
        {"name": "Font", "licence": "OFL-1.1", "carried": "the page's font", "in_page": "assets/font-*.woff2",
         "texts": ["font/LICENSE"]},
    ],
    "page": [{"name": "Toolkit and store", "licence": "MIT / ISC", "packages": ["toolkit", "store"]}],
}

BUNDLED = [
    {"name": "toolkit", "version": "1.0.0", "license": "MIT", "licenseText": "toolkit's MIT text",
     "noticeText": None},
    {"name": "store", "version": "2.0.0", "license": "ISC", "licenseText": "store's ISC text",
     "noticeText": "store's notice"},
]


def without(items, name):
    return [item for item in items if item["name"] != name]


def changed(items, name, **fields):
    return [dict(item, **fields) if item["name"] == name else item for item in items]


class Fixture:
    def __init__(self, folder):
        self.source = Path(folder) / "source"
        self.page = Path(folder) / "page"
        for name, text in (("engine/LICENSE", "Engine's MIT text"), ("licenses/runtime.txt", "Runtime's Apache text"),
                           ("font/LICENSE", "Font's OFL text")):
            (self.source / name).parent.mkdir(parents=True, exist_ok=True)
            (self.source / name).write_text(text + "\n")
        (self.page / "assets").mkdir(parents=True)
        (self.page / "assets" / "font-latin.woff2").write_bytes(b"wOF2")


class WriteNotices(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.fixture = Fixture(self.temp.name)

    def tearDown(self):
        self.temp.cleanup()

    def test_a_complete_bundle_gives_every_text(self):
        text, faults = make_notices.write_notices(MANIFEST, self.fixture.source, BUNDLED, self.fixture.page)
        self.assertEqual(faults, [])
        for expected in ("Engine's MIT text", "Runtime's Apache text", "Font's OFL text", "toolkit's MIT text",
                         "store's ISC text", "store's notice", "toolkit 1.0.0", "Licence: Apache-2.0"):
            self.assertIn(expected, text)

    def test_each_gap_is_refused_by_name(self):
        def manifest_with(change):
            manifest = copy.deepcopy(MANIFEST)
            change(manifest)
            return manifest

        def remove_file(name):
            return lambda: (self.fixture.source / name).unlink()

        def empty_file(name):
            return lambda: (self.fixture.source / name).write_text("  \n")

        def remove_font():
            (self.fixture.page / "assets" / "font-latin.woff2").unlink()

        # (case, manifest, bundled packages, what breaks the fixture, words the fault must hold)
        cases = [
            ("component text missing", MANIFEST, BUNDLED, remove_file("licenses/runtime.txt"),
             "Runtime: no licence text at licenses/runtime.txt"),
            ("component text empty", MANIFEST, BUNDLED, empty_file("engine/LICENSE"),
             "Engine: the licence text engine/LICENSE is empty"),
            ("component names no text", manifest_with(lambda m: m["components"][0].pop("texts")), BUNDLED, None,
             "Engine: no licence text is named"),
            ("page package without text", MANIFEST, changed(BUNDLED, "store", licenseText=None), None,
             "store 2.0.0, which comes without a licence text"),
            ("page package not credited",
             MANIFEST, BUNDLED + [{"name": "newcomer", "version": "0.1.0", "license": "MIT", "licenseText": "t"}],
             None, "bundles newcomer, which no credit"),
            ("credited package no longer bundled", MANIFEST, without(BUNDLED, "store"), None,
             "names store, which the page no longer bundles"),
            ("licence differs from the credit", MANIFEST, changed(BUNDLED, "toolkit", license="GPL-3.0"), None,
             "toolkit under 'GPL-3.0', but its credit 'Toolkit and store' says MIT / ISC"),
            ("font left the page", MANIFEST, BUNDLED, remove_font, "Font: components.json lists it"),
        ]
        for name, manifest, bundled, breaking, expected in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                if breaking:
                    breaking()
                text, faults = make_notices.write_notices(manifest, self.fixture.source, bundled, self.fixture.page)
                self.assertIsNone(text)
                self.assertTrue(any(expected in fault for fault in faults), faults)

    def test_the_command_fails_and_writes_nothing_on_a_gap(self):
        folder = Path(self.temp.name)
        (folder / "components.json").write_text(json.dumps(MANIFEST))
        (folder / "page.json").write_text(json.dumps(changed(BUNDLED, "toolkit", licenseText="")))
        output = folder / "out" / "NOTICES"
        command = [sys.executable, str(TOOL), "--components", str(folder / "components.json"),
                   "--source", str(self.fixture.source), "--page-licences", str(folder / "page.json"),
                   "--page-folder", str(self.fixture.page), "--output", str(output)]
        result = subprocess.run(command, capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("toolkit 1.0.0, which comes without a licence text", result.stderr)
        self.assertFalse(output.exists())
        (folder / "page.json").write_text(json.dumps(BUNDLED))
        self.assertEqual(subprocess.run(command).returncode, 0)
        self.assertIn("toolkit's MIT text", output.read_text())


class CheckInstalled(unittest.TestCase):
    def test_libraries_and_models_need_a_component(self):
        with tempfile.TemporaryDirectory() as folder:
            prefix = Path(folder)
            for name in ("bin/app", "lib/tobrin/libtobrin-program.so", "lib/app/libruntime.so",
                         "share/app/sounds/start.wav", "lib/app/libnewcomer.so.1", "share/app/extra.onnx"):
                (prefix / name).parent.mkdir(parents=True, exist_ok=True)
                (prefix / name).write_bytes(b"")
            self.assertEqual(make_notices.check_installed(MANIFEST, prefix),
                             ["lib/app/libnewcomer.so.1", "share/app/extra.onnx"])


if __name__ == "__main__":
    unittest.main()

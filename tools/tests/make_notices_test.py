#!/usr/bin/env python3
"""The notices generator refuses to write an incomplete notices file: each way a
bundled component can lack its licence text, or drift from the credits, is one case
over a small fixture; a prebuilt library's contents are checked against the
components listed in it (a small file holding the marks stands in for the library);
and an installation's libraries and models are each accounted for."""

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


SOURCE = Path(__file__).resolve().parents[2]

LIBRARY = "lib/app/libruntime.so"
# A runtime holding a codec (a C++ namespace and a fetched source) and a C library
# that leaves only its function names.
WITHIN = [
    {"name": "Codec", "licence": "BSD-3-Clause", "carried": "compiled into lib/app/libruntime.so",
     "texts": ["licenses/codec.txt"], "marks": {LIBRARY: ["namespace codec", "source codec"]}},
    {"name": "Probe", "licence": "BSD-2-Clause", "carried": "compiled into lib/app/libruntime.so",
     "texts": ["licenses/probe.txt"], "marks": {LIBRARY: ["text probe_initialize"]}},
]
OWN_MARKS = {LIBRARY: ["namespace runtime", "namespace Rt*"]}
LIBRARY_BYTES = {
    "runtime": b"_ZN7runtime7Session3RunEv\0_ZNK7runtime5Value4sizeEv\0_ZN9RtOptions3setEv\0",
    "runtime's C++ library": b"_ZNSt6vectorIiSaIiEE9push_backEv\0_ZN9__gnu_cxx13new_allocatorEv\0",
    "codec": b"_ZN5codec6Reader4readEv\0/build/_deps/codec-src/src/reader.cc\0",
    "probe": b"probe_initialize\0",
}


def library_with(**parts):
    """The fixture library's bytes, each part replaced (None leaves it out)."""
    chosen = dict(LIBRARY_BYTES, **parts)
    return b"\x7fELF\0\0" + b"".join(part for part in chosen.values() if part is not None)


def manifest_with_within():
    manifest = copy.deepcopy(MANIFEST)
    manifest["components"][1]["marks"] = copy.deepcopy(OWN_MARKS)
    manifest["within"] = copy.deepcopy(WITHIN)
    return manifest


class Fixture:
    def __init__(self, folder):
        self.source = Path(folder) / "source"
        self.page = Path(folder) / "page"
        for name, text in (("engine/LICENSE", "Engine's MIT text"), ("licenses/runtime.txt", "Runtime's Apache text"),
                           ("font/LICENSE", "Font's OFL text"), ("licenses/codec.txt", "Codec's BSD text"),
                           ("licenses/probe.txt", "Probe's BSD text")):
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
            # A text from outside the tree (a system's documentation folder) is
            # refused even where it exists: minimal systems leave that folder out.
            ("text from an absolute path",
             manifest_with(lambda m: m["components"][0].update(texts=[str(self.fixture.source / "engine/LICENSE")])),
             BUNDLED, None, "Engine: the licence text /"),
            ("text from above the tree",
             manifest_with(lambda m: m["components"][0].update(texts=["../source/engine/LICENSE"])),
             BUNDLED, None, "is not in the source tree"),
            ("component inside a library without its text", manifest_with_within(), BUNDLED,
             remove_file("licenses/codec.txt"), "Codec: no licence text at licenses/codec.txt"),
            ("unknown kind of mark",
             manifest_with(lambda m: m["components"][1].update(marks={LIBRARY: ["symbol runtime"]})),
             BUNDLED, None, "the mark 'symbol runtime'"),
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


class CheckLibraries(unittest.TestCase):
    """What a prebuilt library holds of others, against what components.json lists in it."""

    def faults(self, data, manifest=None):
        return make_notices.check_library(manifest or manifest_with_within(), LIBRARY, data)

    def test_a_library_holding_what_is_listed_passes(self):
        self.assertEqual(self.faults(library_with()), [])

    def test_each_drift_between_library_and_list_is_refused_by_name(self):
        # (case, library bytes, words the fault must hold)
        cases = [
            ("a namespace nobody claims", library_with(extra=b"_ZN6zstdlb5Frame4openEv\0"),
             "holds code of 'namespace zstdlb', which no component"),
            ("a global class nobody claims", library_with(extra=b"_ZNK12HelperTraits5applyEv\0"),
             "holds code of 'namespace HelperTraits'"),
            ("a fetched source nobody claims", library_with(extra=b"/ci/build/_deps/zlib-src/inflate.c\0"),
             "holds code built from 'source zlib'"),
            ("a listed component gone", library_with(codec=None),
             "Codec: components.json finds it in lib/app/libruntime.so, but none of its marks"),
            ("a listed C library gone", library_with(probe=None), "Probe: components.json finds it"),
            ("the carrier's own code gone", library_with(runtime=None), "Runtime: components.json finds it"),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                faults = self.faults(data)
                self.assertTrue(any(expected in fault for fault in faults), faults)

    def test_one_mark_left_keeps_a_component(self):
        # The codec's source paths went (a build without assertions), its symbols stayed.
        data = library_with(codec=b"_ZN5codec6Reader4readEv\0")
        self.assertEqual(self.faults(data), [])

    def test_the_command_reads_the_libraries_where_the_build_takes_them(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = Path(folder)
            fixture = Fixture(folder)
            libraries = folder / "prebuilt"
            libraries.mkdir()
            (folder / "components.json").write_text(json.dumps(manifest_with_within()))
            (folder / "page.json").write_text(json.dumps(BUNDLED))
            output = folder / "NOTICES"
            command = [sys.executable, str(TOOL), "--components", str(folder / "components.json"),
                       "--source", str(fixture.source), "--page-licences", str(folder / "page.json"),
                       "--page-folder", str(fixture.page), "--output", str(output)]
            result = subprocess.run(command, capture_output=True, text=True)
            self.assertEqual(result.returncode, 1)
            self.assertIn("lib/app/libruntime.so: components.json lists its contents, but no --libraries folder",
                          result.stderr)
            command += ["--libraries", f"lib/app={libraries}"]
            (libraries / "libruntime.so").write_bytes(library_with(extra=b"_ZN6zstdlb5Frame4openEv\0"))
            result = subprocess.run(command, capture_output=True, text=True)
            self.assertEqual(result.returncode, 1)
            self.assertIn("'namespace zstdlb'", result.stderr)
            self.assertFalse(output.exists())
            (libraries / "libruntime.so").write_bytes(library_with())
            result = subprocess.run(command, capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            text = output.read_text()
            self.assertIn("Codec's BSD text", text)
            self.assertIn("Probe's BSD text", text)


class PageStylesheet(unittest.TestCase):
    """Styles of others that reach the page through CSS, which the bundler's list does not see."""

    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.fixture = Fixture(self.temp.name)
        (self.fixture.source / "licenses/styles.txt").write_text("Styles' MIT text\n")
        self.manifest = copy.deepcopy(MANIFEST)
        self.manifest["within"] = [{"name": "Styles", "licence": "MIT", "carried": "the page's base styles",
                                    "in_page": "assets/*.css", "in_page_text": "--base-font-settings",
                                    "texts": ["licenses/styles.txt"]}]

    def tearDown(self):
        self.temp.cleanup()

    def notices(self, css):
        (self.fixture.page / "assets" / "index-1a2b.css").write_text(css)
        return make_notices.write_notices(self.manifest, self.fixture.source, BUNDLED, self.fixture.page)

    def test_styles_are_checked_by_their_content(self):
        # (case, stylesheet, words the fault must hold, or None when it passes)
        cases = [
            ("base styles present", "html{font-feature-settings:var(--base-font-settings,normal)}", None),
            ("base styles gone", "html{color:red}", "Styles: components.json lists it, but no assets/*.css"),
            ("a licence comment nobody claims", "/*! gridlib v2 | MIT */html{--base-font-settings:0}",
             "keeps the licence comment '/*!gridlib v2 | MIT*/', which no component"),
            ("a claimed licence comment", "/*! uses --base-font-settings */html{--base-font-settings:0}", None),
        ]
        for name, css, expected in cases:
            with self.subTest(name):
                text, faults = self.notices(css)
                if expected is None:
                    self.assertEqual(faults, [])
                    self.assertIn("Styles' MIT text", text)
                else:
                    self.assertIsNone(text)
                    self.assertTrue(any(expected in fault for fault in faults), faults)


class SharedTexts(unittest.TestCase):
    def test_a_text_shared_by_components_is_written_once(self):
        with tempfile.TemporaryDirectory() as folder:
            fixture = Fixture(folder)
            (fixture.source / "licenses/apache.txt").write_text("The Apache text\n")
            manifest = copy.deepcopy(MANIFEST)
            manifest["within"] = [
                {"name": name, "licence": "Apache-2.0", "carried": "compiled in",
                 "texts": [f"licenses/{name}.txt", "licenses/apache.txt"]} for name in ("first", "second")]
            for name in ("first", "second"):
                (fixture.source / f"licenses/{name}.txt").write_text(f"Copyright {name}\n")
            text, faults = make_notices.write_notices(manifest, fixture.source, BUNDLED, fixture.page)
            self.assertEqual(faults, [])
            self.assertEqual(text.count("The Apache text"), 1)
            self.assertIn("Copyright second\n\n(The text of Apache-2.0 is given above, under first.)", text)


class ShippedManifest(unittest.TestCase):
    """The manifest the build uses names texts it can read on a system without
    /usr/share/doc, and only marks the check understands."""

    def test_texts_come_from_the_tree_and_marks_are_well_formed(self):
        manifest = json.loads((SOURCE / "assets/licenses/components.json").read_text())
        self.assertEqual(make_notices.manifest_faults(manifest), [])
        for component in make_notices.all_components(manifest):
            for text in component.get("texts", []):
                with self.subTest(component["name"], text=text):
                    self.assertFalse(Path(text).is_absolute())
                    if text.startswith("assets/"):
                        self.assertTrue((SOURCE / text).is_file())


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

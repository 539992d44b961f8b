#!/usr/bin/env python3
"""The unity-name check finds each kind of name two files of a target cannot both declare
in one batch, and lets through what a batch can hold twice; g++ itself confirms which
pairs of files one batch cannot hold."""
import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from check_unity_names import clashes, main, misplaced, private_names  # noqa: E402

# (what the file holds, the private names found in it)
NAME_CASES = [
    ("namespace {\nconstexpr std::string_view kTarget = \"x\";\n}\n", {"kTarget"}),
    ("namespace a::b {\nnamespace {\nint count_words(std::string_view text)\n{\n    return 0;\n}\n}\n}\n",
     {"count_words"}),
    ("static bool seen = false;\nstatic void reset() { seen = false; }\n", {"seen", "reset"}),
    ("namespace tobrin::testing {\n[[maybe_unused]] static void PrintTo(const Event& e, std::ostream* out)\n{\n}\n}\n",
     {"PrintTo"}),
    ("namespace {\nstruct Fixture : ::testing::Test {\n    static int shared;\n};\nenum class Step { A };\n}\n",
     {"Fixture", "Step"}),
    ("namespace {\nusing Clock = std::chrono::steady_clock;\ntemplate<class T>\nT twice(T v) { return v + v; }\n}\n",
     {"Clock", "twice"}),
    ("namespace {\nstd::atomic<std::uint32_t> g_counter { 0 };\nconst std::string kSteps[] = { \"a\" };\n}\n",
     {"g_counter", "kSteps"}),
    ("#define TOBRIN_READ(x) x\n", {"macro TOBRIN_READ"}),
    # What is not private to the file, or not a name of it.
    ("#define TOBRIN_READ(x) x\n#undef TOBRIN_READ\n", set()),
    ("namespace tobrin {\nint public_count();\nclass Store { static Store open(); };\n}\n", set()),
    ("int Store::helper() { static int calls = 0; return ++calls; }\n", set()),
    ("namespace {\nusing namespace std::literals;\nusing std::chrono::milliseconds;\n}\n", set()),
    ("TEST(Store, Opens)\n{\n    EXPECT_TRUE(true);\n}\nstatic_assert(sizeof(int) == 4);\n", set()),
    ("const char* text = \"namespace { int hidden; }\";\n", set()),
    ("const char* sql = R\"(\nnamespace { int hidden; }\n)\";\n// namespace { int hidden; }\n", set()),
    ("namespace {\nbool operator==(const A&, const B&);\n}\n", set()),
    ("namespace tobrin {\nstruct Reply::State {\n    int count;\n};\n}\n", set()),
    ("namespace {\nstruct Impl;\n}\n", set()),
    # Constants and enumerators.
    ("namespace tobrin {\nconstexpr int kLimit = 1;\nconst char* const kName = \"x\";\n}\n", {"kLimit", "kName"}),
    ("namespace tobrin {\ninline constexpr int kShared = 1;\nextern const int kPublic = 2;\n"
     "const char* kPointer = nullptr;\nconst int& kReference = kShared;\n}\n", set()),
    ("namespace {\nenum Mode { Fast = 1, Slow = Fast + 1 };\nenum class Speed { Quick };\n}\n",
     {"Mode", "Fast", "Slow", "Speed"}),
]

# (a file's text, the names it declares private outside an anonymous namespace)
MISPLACED_CASES = [
    ("static int helper() { return 1; }\n", ["helper"]),
    ("namespace tobrin::app {\nconstexpr int kLimit = 3;\nconst double kRatio = 0.5;\n}\n",
     ["tobrin::app::kLimit", "tobrin::app::kRatio"]),
    ("namespace tobrin {\n[[maybe_unused]] static void PrintTo(const Event& e, std::ostream* out)\n{\n}\n}\n",
     ["tobrin::PrintTo"]),
    # Private the right way, or not private at all.
    ("namespace tobrin {\nnamespace {\nconstexpr int kLimit = 3;\nstatic int helper() { return 1; }\n}\n}\n", []),
    ("namespace tobrin {\nextern const int kLimit;\nextern const int kLimit = 3;\ninline constexpr int kStep = 1;\n"
     "constexpr int twice(int v) { return v + v; }\nconst char* kPointer = nullptr;\n}\n", []),
    ("namespace tobrin {\nstruct Store {\n    static int open();\n    static constexpr int kLimit = 3;\n};\n"
     "int Store::open() { static const int calls = 0; return calls; }\n}\n", []),
]

# (what the pair shows, first file, second file, whether one batch cannot hold them).
# Where both files compile in one batch but one would silently use the other's name,
# a static_assert in the fixture states what the file means, so that g++ rejects the
# batch that changes it.
PAIRS = [
    ("the same name in the anonymous namespace",
     "namespace {\nint kLimit = 1;\n}\n", "namespace {\nint kLimit = 2;\n}\n", True),
    ("a constexpr in a named namespace",
     "namespace tobrin::app {\nconstexpr int kFoo = 1;\n}\n", "namespace tobrin::app {\nconstexpr int kFoo = 2;\n}\n", True),
    ("a const in a named namespace",
     "namespace tobrin {\nconst int kName = 1;\n}\n", "namespace tobrin {\nconst char* const kName = \"x\";\n}\n", True),
    ("static functions",
     "static int helper() { return 1; }\n", "static int helper() { return 2; }\n", True),
    ("a struct in a named namespace",
     "namespace tobrin {\nstruct Row { int id; };\n}\n", "namespace tobrin {\nstruct Row { long id; };\n}\n", True),
    ("an inline function in a named namespace",
     "namespace tobrin {\ninline int twice(int v) { return v + v; }\n}\n",
     "namespace tobrin {\ninline int twice(int v) { return 2 * v; }\n}\n", True),
    ("a function template in a named namespace",
     "namespace tobrin {\ntemplate<class T> T twice(T v) { return v + v; }\n}\n",
     "namespace tobrin {\ntemplate<class T> T twice(T v) { return 2 * v; }\n}\n", True),
    ("a macro against a constant",
     "#define kLimit 5\n", "namespace {\nconstexpr int kLimit = 3;\n}\n", True),
    ("a macro defined again otherwise",
     "#define TOBRIN_LIMIT 1\n", "#define TOBRIN_LIMIT 2\n", True),
    ("the same enumerator",
     "namespace {\nenum Mode { Fast, Slow };\n}\n", "namespace {\nenum Speed { Fast };\n}\n", True),
    ("an enumerator against a variable",
     "namespace {\nenum Step { Done };\n}\n", "namespace {\nbool Done = false;\n}\n", True),
    ("aliases of different types",
     "namespace {\nusing Id = int;\n}\n", "namespace {\nusing Id = long;\n}\n", True),
    ("an inner anonymous name that takes over",
     "namespace tobrin {\nnamespace {\nconstexpr int kStep = 1;\n}\n}\n",
     "namespace {\nconstexpr int kStep = 2;\n}\nnamespace tobrin {\nstatic_assert(kStep == 2);\n}\n", True),
    ("an overload that takes over",
     "namespace {\nconstexpr int pick(int) { return 1; }\n}\n",
     "namespace {\nconstexpr int pick(long) { return 2; }\n}\nstatic_assert(pick(1) == 2);\n", True),
    ("a private function against a public one",
     "namespace tobrin {\nint parse(int v) { return v; }\n}\n",
     "namespace tobrin {\nnamespace {\nint parse(int v) { return -v; }\n}\nint use() { return parse(1); }\n}\n", True),
    # What one batch holds.
    ("anonymous names in different named namespaces",
     "namespace tobrin::audio {\nnamespace {\nint kLimit = 1;\n}\n}\n",
     "namespace tobrin::store {\nnamespace {\nint kLimit = 2;\n}\n}\n", False),
    ("the same alias twice",
     "namespace {\nusing Clock = long;\n}\n", "namespace {\nusing Clock = long;\n}\n", False),
    ("the same macro twice",
     "#define TOBRIN_LIMIT 1\n", "#define TOBRIN_LIMIT 1\nint limit() { return TOBRIN_LIMIT; }\n", False),
    ("a macro the file undefines",
     "#define kLimit 5\n#undef kLimit\n", "namespace {\nconstexpr int kLimit = 3;\n}\n", False),
    ("local and member statics",
     "int first() { static int calls = 0; return ++calls; }\nstruct First { static int calls; };\n",
     "int second() { static int calls = 0; return ++calls; }\nstruct Second { static int calls; };\n", False),
    ("a scoped enumerator against a variable",
     "namespace {\nenum class Speed { Fast };\n}\n", "namespace {\nconstexpr int Fast = 1;\n}\n", False),
    ("public overloads in one named namespace",
     "namespace tobrin {\nint parse(int v) { return v; }\n}\n",
     "namespace tobrin {\nlong parse(long v) { return v; }\n}\n", False),
    ("a constant declared extern",
     "namespace tobrin {\nextern const int kLimit;\nextern const int kLimit = 1;\n}\n",
     "namespace tobrin {\nextern const int kLimit;\nint limit() { return kLimit; }\n}\n", False),
]


def compiler():
    return shutil.which(os.environ.get("CXX", "g++")) or shutil.which("g++")


def compiles(text):
    """Whether g++ accepts the text as one translation unit: a batch is its files in a row."""
    result = subprocess.run([compiler(), "-std=c++23", "-fsyntax-only", "-pedantic-errors", "-x", "c++", "-"],
                            input=text, capture_output=True, text=True)
    return result.returncode == 0


class UnityNames(unittest.TestCase):
    def test_private_names_of_a_file(self):
        for text, names in NAME_CASES:
            with self.subTest(text):
                self.assertEqual(private_names(text), names)

    def test_private_names_outside_an_anonymous_namespace(self):
        for text, names in MISPLACED_CASES:
            with self.subTest(text):
                self.assertEqual(misplaced(text), names)

    def test_pairs_flagged_exactly_when_one_batch_cannot_hold_them(self):
        for what, first, second, rejected in PAIRS:
            with self.subTest(what):
                files = {"a.cpp": first, "b.cpp": second}
                found = clashes({"target": ["a.cpp", "b.cpp"]}, read=files.__getitem__)
                self.assertEqual([files for _, _, files in found], [["a.cpp", "b.cpp"]] if rejected else [])

    @unittest.skipUnless(compiler(), "no C++ compiler")
    def test_g_plus_plus_agrees_with_each_pair(self):
        for what, first, second, rejected in PAIRS:
            with self.subTest(what):
                self.assertTrue(compiles(first) and compiles(second), "each file compiles alone")
                in_one_batch = compiles(first + second) and compiles(second + first)
                self.assertEqual(in_one_batch, not rejected)

    def test_clashes_within_a_target_only(self):
        files = {
            "a.cpp": "namespace {\nconstexpr int kLimit = 1;\n}\n",
            "b.cpp": "static int kLimit = 2;\n",
            "c.cpp": "namespace {\nconstexpr int kOther = 1;\n}\n",
            "d.cpp": "namespace {\nconstexpr int kLimit = 3;\n}\n",
        }
        found = clashes({"first": ["a.cpp", "b.cpp", "c.cpp"], "second": ["d.cpp"]}, read=files.__getitem__)
        self.assertEqual(found, [("first", "kLimit", ["a.cpp", "b.cpp"])])

    def test_the_check_fails_on_a_private_name_outside_the_anonymous_namespace(self):
        with tempfile.TemporaryDirectory() as folder:
            source = Path(folder) / "only.cpp"
            source.write_text("namespace tobrin {\nconstexpr int kLimit = 3;\n}\n")
            listed = Path(folder) / "sources.txt"
            listed.write_text(f"target\t{source}\n")
            said = io.StringIO()
            with contextlib.redirect_stdout(said):
                self.assertEqual(main(["check", str(listed)]), 1)
            self.assertIn("tobrin::kLimit is private to the file", said.getvalue())
            source.write_text("namespace tobrin {\nnamespace {\nconstexpr int kLimit = 3;\n}\n}\n")
            with contextlib.redirect_stdout(io.StringIO()):
                self.assertEqual(main(["check", str(listed)]), 0)

    def test_a_file_listed_twice_is_no_clash(self):
        files = {"a.cpp": "namespace {\nint helper();\nint helper() { return 1; }\n}\n"}
        self.assertEqual(clashes({"only": ["a.cpp", "a.cpp"]}, read=files.__getitem__), [])


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The unity-name check finds each kind of file-private name two files of a target share,
and lets through what a batch can hold twice."""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from check_unity_names import clashes, private_names  # noqa: E402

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
]


class UnityNames(unittest.TestCase):
    def test_private_names_of_a_file(self):
        for text, names in NAME_CASES:
            with self.subTest(text):
                self.assertEqual(private_names(text), names)

    def test_clashes_within_a_target_only(self):
        files = {
            "a.cpp": "namespace {\nconstexpr int kLimit = 1;\n}\n",
            "b.cpp": "static int kLimit = 2;\n",
            "c.cpp": "namespace {\nconstexpr int kOther = 1;\n}\n",
            "d.cpp": "namespace {\nconstexpr int kLimit = 3;\n}\n",
        }
        found = clashes({"first": ["a.cpp", "b.cpp", "c.cpp"], "second": ["d.cpp"]}, read=files.__getitem__)
        self.assertEqual(found, [("first", "kLimit", ["a.cpp", "b.cpp"])])

    def test_a_file_listed_twice_is_no_clash(self):
        files = {"a.cpp": "namespace {\nint helper();\nint helper() { return 1; }\n}\n"}
        self.assertEqual(clashes({"only": ["a.cpp", "a.cpp"]}, read=files.__getitem__), [])


if __name__ == "__main__":
    unittest.main()

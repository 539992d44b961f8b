#!/usr/bin/env python3
"""scripts/check-dependencies holds the node and npm a build made its page with to the
same rule as its libraries and headers: a Debian package setup accounts for, or the
node setup pins in third_party. A node from anywhere else fails the check."""

import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent.parent
CHECK = TOP / "scripts" / "check-dependencies"


class PageToolchain(unittest.TestCase):
    def check(self, folder, cache):
        """Runs the check on a build folder whose program is a plain system command."""
        build = Path(folder) / "build"
        (build / "bin").mkdir(parents=True)
        shutil.copy("/usr/bin/true", build / "bin" / "tobrin")
        # The launcher and the program library it opens: both are read.
        (build / "lib" / "tobrin").mkdir(parents=True)
        shutil.copy("/usr/bin/true", build / "lib" / "tobrin" / "libtobrin-program.so")
        (build / "build.ninja").write_text("")
        (build / "CMakeCache.txt").write_text("".join(f"{name}:FILEPATH={value}\n" for name, value in cache.items()))
        return subprocess.run([str(CHECK), str(build)], capture_output=True, text=True)

    def test_where_node_and_npm_come_from(self):
        python = "/usr/bin/python3"   # a command of a package setup names
        # (what the build's cache names, the check passes, what its message says)
        cases = [
            ("accounted for", {"TOBRIN_NODE": python, "TOBRIN_NPM": python}, True, "all from accounted-for"),
            ("no package's", {"TOBRIN_NODE": "{folder}/node", "TOBRIN_NPM": python}, False,
             "no Debian package owns the page build's command {folder}/node"),
            ("npm of no package", {"TOBRIN_NODE": python, "TOBRIN_NPM": "{folder}/node"}, False,
             "no Debian package owns the page build's command {folder}/node"),
            ("in the tree, not the pin", {"TOBRIN_NODE": str(CHECK), "TOBRIN_NPM": python}, False,
             "which is not the node scripts/setup pins"),
            ("not configured", {"TOBRIN_NPM": python}, False, "names no TOBRIN_NODE"),
        ]
        for name, cache, passes, message in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                shutil.copy("/usr/bin/true", Path(folder) / "node")
                cache = {key: value.format(folder=folder) for key, value in cache.items()}
                result = self.check(folder, cache)
                self.assertEqual(result.returncode == 0, passes, result.stdout + result.stderr)
                self.assertIn(message.format(folder=folder), result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""What scripts/setup would have apt do, on simulated Debian 12 systems: a minimal one
and a GNOME desktop, whose sound comes from PipeWire (gnome-core depends on
pipewire-audio, which conflicts with pulseaudio).

Nothing is installed: each system is a dpkg status file built from this machine's
package index, and setup runs with --dry-run (apt-get -s) against it. The machine's
own packages play no part, but its apt package lists must be there (apt-get update).

apt's simulation walks every package of its index once for each package it plans to
install, so the systems read an index of their own: the machine's, cut down to the
packages any of the requests could bring in (what they depend on or recommend, and
what provides those, all the way down), uncompressed. Nothing outside it could be
part of a plan, and with it each apt run costs a fraction of what the whole archive
does.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

SETUP = Path(__file__).resolve().parent.parent / "setup"
SKIP = 77
APT_HELPER = "/usr/lib/apt/apt-helper"

SIMULATE_ONLY = """#!/bin/sh
for arg in "$@"; do
    case "$arg" in -s | --simulate | --dry-run | --just-print | --no-act) exec /usr/bin/apt-get "$@" ;; esac
done
echo "apt-get $* was called without simulation" >&2
exit 1
"""

# Fields of an index entry that describe the download, not the installed package.
DOWNLOAD_FIELDS = ("Filename", "Size", "MD5sum", "SHA1", "SHA256", "SHA512", "Description-md5")


# The fields whose packages an install can bring in.
RELATION_FIELDS = ("Depends", "Pre-Depends", "Recommends")


def package_indexes():
    """The machine's package index files, as apt lists them (compressed or not)."""
    listed = subprocess.run(["apt-get", "indextargets", "--format", "$(FILENAME)", "Created-By: Packages"],
                            capture_output=True, text=True).stdout.split()
    return [Path(name) for name in listed if Path(name).is_file()]


def read_index(path):
    # apt's own reader undoes whatever compression the machine keeps its lists in.
    return subprocess.run([APT_HELPER, "cat-file", str(path)], capture_output=True, text=True,
                          check=True).stdout


def fields_of(block):
    """Field name -> value of one index entry, continuation lines joined."""
    fields, name = {}, None
    for line in block.splitlines():
        if line.startswith((" ", "\t")) and name:
            fields[name] += " " + line.strip()
        elif ":" in line:
            name, value = line.split(":", 1)
            fields[name] = value.strip()
    return fields


def related_names(value):
    """The package names of a relation field: "a (>= 1) | b:any [amd64], c" -> a, b, c."""
    names = []
    for alternative in value.replace("|", ",").split(","):
        words = re.sub(r"\(.*?\)|\[.*?\]|<.*?>", " ", alternative).split()
        if words:
            names.append(words[0].split(":")[0])
    return names


class Archive:
    """Every entry of the machine's package index, and which packages reach which."""

    def __init__(self, indexes):
        self.indexes = {index: [block for block in read_index(index).split("\n\n") if block.strip()]
                        for index in indexes}
        self.entries = {}  # (name, version) -> entry
        self.reaches = defaultdict(set)  # name -> names it may bring in
        providers = defaultdict(set)
        for blocks in self.indexes.values():
            for block in blocks:
                fields = fields_of(block)
                name = fields.get("Package")
                if not name:
                    continue
                self.entries[(name, fields.get("Version", ""))] = block
                for field in RELATION_FIELDS:
                    self.reaches[name].update(related_names(fields.get(field, "")))
                for virtual in related_names(fields.get("Provides", "")):
                    providers[virtual].add(name)
        for virtual, names in providers.items():
            self.reaches[virtual].update(names)

    def closure(self, roots):
        """The names roots may bring in, themselves included."""
        found, pending = set(), list(roots)
        while pending:
            name = pending.pop()
            if name not in found:
                found.add(name)
                pending.extend(self.reaches.get(name, ()))
        return found

    def write_lists(self, folder, names):
        """An apt lists folder holding the entries of names only, beside the release files."""
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "partial").mkdir(exist_ok=True)
        for index, blocks in self.indexes.items():
            for release in index.parent.iterdir():
                if release.name.endswith(("InRelease", "_Release", "_Release.gpg")):
                    shutil.copyfile(release, folder / release.name)
            # The name apt looks for, without the compression's suffix.
            plain = index.name[: index.name.rindex("_Packages") + len("_Packages")]
            kept = [block for block in blocks if fields_of(block).get("Package") in names]
            (folder / plain).write_text("\n\n".join(kept) + "\n")


def installed_stanza(block):
    """An index entry as dpkg's status file holds the installed package."""
    lines, keep = [], True
    for line in block.splitlines():
        if not line.startswith((" ", "\t")):
            keep = line.split(":", 1)[0] not in DOWNLOAD_FIELDS
        if keep:
            lines.append(line)
            if line.startswith("Package: "):
                lines.append("Status: install ok installed")
    return "\n".join(lines) + "\n"


class System:
    """A dpkg database and the apt configuration that reads it, in a folder of its own."""

    def __init__(self, folder, lists):
        self.folder = Path(folder)
        (self.folder / "dpkg" / "updates").mkdir(parents=True)
        (self.folder / "dpkg" / "info").mkdir()
        self.status = self.folder / "dpkg" / "status"
        self.status.write_text("")
        (self.folder / "extended_states").write_text("")
        # An empty cache path keeps apt from writing its cache of this system over the
        # machine's own; extended_states keeps the machine's automatic marks out.
        (self.folder / "apt.conf").write_text(
            f'Dir::State::status "{self.status}";\n'
            f'Dir::State::extended_states "{self.folder / "extended_states"}";\n'
            f'Dir::State::lists "{lists}/";\n'
            'Dir::Cache::pkgcache "";\n'
            'Dir::Cache::srcpkgcache "";\n'
            'Debug::NoLocking "true";\n')

    def env(self, path=None):
        env = dict(os.environ, APT_CONFIG=str(self.folder / "apt.conf"),
                   DPKG_ADMINDIR=str(self.folder / "dpkg"), LC_ALL="C")
        if path:
            env["PATH"] = path
        return env

    def apt_get(self, *args):
        return subprocess.run(["apt-get", "-s", "-q", *args], env=self.env(), capture_output=True,
                              text=True)

    def install(self, names, entries, recommends):
        """Marks as installed what apt would install for names on this system."""
        result = self.apt_get("install", "--no-remove",
                              "--install-recommends" if recommends else "--no-install-recommends", *names)
        if result.returncode != 0:
            raise AssertionError(f"apt cannot build the simulated system:\n{result.stdout}{result.stderr}")
        stanzas = [installed_stanza(entries[(name, version)]) for name, version in planned(result.stdout, "Inst")]
        with self.status.open("a") as status:
            status.write("\n".join(stanzas) + "\n")


def planned(apt_output, action):
    """(name, version) of each "Inst" or "Remv" line of apt-get -s: "Inst name [old] (new ...)"."""
    found = []
    for line in apt_output.splitlines():
        words = line.split()
        if len(words) >= 2 and words[0] == action:
            version = next((word.strip("(") for word in words[2:] if word.startswith("(")), "")
            found.append((words[1].split(":")[0], version))
    return found


class SetupPlans(unittest.TestCase):
    # name -> (what is installed on top of the base system, with what it recommends?)
    SYSTEMS = {
        "plain": ([], False),
        # GNOME as tasksel leaves it: its core with what that recommends.
        "gnome": (["gnome-core"], True),
        # PipeWire's ALSA plugin (which conflicts with pulseaudio) without its
        # PulseAudio server: the one case where setup still chooses pulseaudio.
        "pipewire-alsa": (["pipewire-alsa"], False),
    }

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        root = Path(cls.temp.name)
        archive = Archive(package_indexes())
        base = sorted({name for (name, _), block in archive.entries.items()
                       if any(line in block.splitlines()
                              for line in ("Priority: required", "Priority: important"))})
        # A machine without npm, as a fresh one is: setup plans npm only when none is on
        # PATH. And one where apt-get only simulates: a setup that ignored --dry-run
        # would otherwise install packages onto this machine.
        cls.path = str(root / "bin")
        os.mkdir(cls.path)
        for name, text in (("apt-get", SIMULATE_ONLY), ("sudo", "#!/bin/sh\nexit 1\n")):
            (Path(cls.path) / name).write_text(text)
            (Path(cls.path) / name).chmod(0o755)
        for folder in ("/usr/bin", "/bin"):
            for entry in os.scandir(folder):
                target = Path(cls.path) / entry.name
                if entry.name not in ("npm", "npx", "node", "nodejs") and not target.exists():
                    target.symlink_to(entry.path)

        # What the systems are built from, and what setup asks for on a bare one.
        lists = root / "lists"
        cls.systems = {"bare": System(root / "bare", lists)}
        wanted = set(base) | {name for extra, _ in cls.SYSTEMS.values() for name in extra}
        wanted.update(cls.listed_by_setup("bare"))
        reachable = archive.closure(wanted)
        archive.write_lists(lists, reachable)

        def build(name, extra, recommends):
            system = System(root / name, lists)
            system.install(base + extra, archive.entries, recommends)
            return system

        with ThreadPoolExecutor() as pool:
            built = {name: pool.submit(build, name, extra, recommends)
                     for name, (extra, recommends) in cls.SYSTEMS.items()}
            cls.systems.update((name, system.result()) for name, system in built.items())
        # What setup asks for depends on what a system has (its sound server): the index
        # holds that too.
        for name in cls.SYSTEMS:
            wanted.update(cls.listed_by_setup(name))
        if not wanted <= reachable:
            archive.write_lists(lists, archive.closure(wanted))

    @classmethod
    def listed_by_setup(cls, system):
        """The packages setup accounts for on a system, with and without --test."""
        for args in ([], ["--test"]):
            result = subprocess.run([str(SETUP), "--list-packages", *args], env=cls.systems[system].env(cls.path),
                                    capture_output=True, text=True, check=True)
            yield from result.stdout.split()

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def setup(self, system, *args):
        return subprocess.run([str(SETUP), *args], env=self.systems[system].env(self.path),
                              capture_output=True, text=True)

    def test_the_simulated_gnome_desktop_is_one(self):
        status = self.systems["gnome"].status.read_text()
        for name in ("gnome-core", "pipewire-audio", "pipewire-alsa", "pipewire-pulse", "wireplumber"):
            self.assertIn(f"Package: {name}\nStatus: install ok installed\n", status)
        self.assertNotIn("Package: pulseaudio\n", status)

    def test_plans(self):
        # (system, setup's arguments, must install, must not install, apt succeeds)
        cases = [
            ("plain", [], ["cmake", "libwebkit2gtk-4.1-dev", "npm"],
             ["pulseaudio", "xvfb", "libgtest-dev", "clang-format"], True),
            ("plain", ["--test"], ["cmake", "npm", "pulseaudio", "xvfb", "weston", "libgtest-dev", "clang-format"],
             ["pipewire-pulse"], True),
            ("gnome", [], ["cmake", "libwebkit2gtk-4.1-dev", "npm"], ["pulseaudio", "xvfb", "weston"], True),
            ("gnome", ["--test"], ["xvfb", "weston", "libgtest-dev"], ["pulseaudio"], True),
            ("pipewire-alsa", ["--test"], [], [], False),
        ]
        runs = {}
        with ThreadPoolExecutor() as pool:
            for system, args, *_ in cases:
                runs[(system, tuple(args))] = pool.submit(self.setup, system, "--dry-run", *args)
        for system, args, wanted, unwanted, succeeds in cases:
            with self.subTest(system=system, args=args):
                result = runs[(system, tuple(args))].result()
                output = result.stdout + result.stderr
                self.assertEqual(planned(result.stdout, "Remv"), [], output)
                self.assertEqual(result.returncode == 0, succeeds, output)
                if not succeeds:
                    self.assert_names_the_removal(result.stderr)
                    continue
                installs = {name for name, _ in planned(result.stdout, "Inst")}
                for name in wanted:
                    self.assertIn(name, installs, output)
                for name in unwanted:
                    self.assertNotIn(name, installs, output)
                print(f"{system} {' '.join(args) or '(program)'}: {len(installs)} packages to install",
                      file=sys.stderr)

    def assert_names_the_removal(self, errors):
        """setup's own words name the package apt would remove and the one it conflicts with."""
        said = "\n".join(line for line in errors.splitlines() if line.startswith("setup:"))
        self.assertRegex(said, r"remove pipewire-alsa\b", errors)
        self.assertIn("pulseaudio", said, errors)

    def test_a_refused_install_names_the_package(self):
        # apt refuses the real install as it does on the machine ("remove is disabled"
        # names no package); asked to simulate, it plans on the simulated system.
        refusing = Path(self.temp.name) / "refusing"
        refusing.mkdir(exist_ok=True)
        (refusing / "apt-get").write_text("""#!/bin/sh
for arg in "$@"; do
    case "$arg" in -s | --simulate) exec /usr/bin/apt-get "$@" ;; update) exit 0 ;; esac
done
echo "E: Packages need to be removed but remove is disabled." >&2
exit 100
""")
        (refusing / "sudo").write_text('#!/bin/sh\nexec "$@"\n')
        for name in ("apt-get", "sudo"):
            (refusing / name).chmod(0o755)
        env = self.systems["pipewire-alsa"].env(f"{refusing}:{self.path}")
        result = subprocess.run([str(SETUP), "--test"], env=env, capture_output=True, text=True)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assert_names_the_removal(result.stderr)

    def test_gnome_tests_run_on_pipewire(self):
        listed = self.setup("gnome", "--test", "--list-packages").stdout.split()
        for name in ("pipewire", "pipewire-pulse", "wireplumber"):
            self.assertIn(name, listed)
        self.assertNotIn("pulseaudio", listed)
        plain = self.setup("plain", "--test", "--list-packages").stdout.split()
        self.assertIn("pulseaudio", plain)
        self.assertNotIn("pipewire-pulse", plain)


def package_lists_present():
    """Whether apt-get update has fetched the package index (it lists what it has)."""
    listed = subprocess.run(["apt-get", "indextargets", "--format", "$(FILENAME)", "Created-By: Packages"],
                            capture_output=True, text=True).stdout.split()
    return any(Path(name).is_file() for name in listed)


if __name__ == "__main__":
    if not package_lists_present():
        print("skipped: this machine has no apt package lists (run apt-get update first)")
        sys.exit(SKIP)
    unittest.main()

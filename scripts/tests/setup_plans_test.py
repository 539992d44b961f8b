#!/usr/bin/env python3
"""What scripts/setup would have apt do, on simulated Debian 12 systems: a minimal one
and a GNOME desktop, whose sound comes from PipeWire (gnome-core depends on
pipewire-audio, which conflicts with pulseaudio).

Nothing is installed: each system is a dpkg status file built from this machine's
package index, and setup runs with --dry-run (apt-get -s) against it. The machine's
own packages play no part, but its apt package lists must be there (apt-get update).
"""

import os
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

SETUP = Path(__file__).resolve().parent.parent / "setup"
SKIP = 77

SIMULATE_ONLY = """#!/bin/sh
for arg in "$@"; do
    case "$arg" in -s | --simulate | --dry-run | --just-print | --no-act) exec /usr/bin/apt-get "$@" ;; esac
done
echo "apt-get $* was called without simulation" >&2
exit 1
"""

# Fields of an index entry that describe the download, not the installed package.
DOWNLOAD_FIELDS = ("Filename", "Size", "MD5sum", "SHA1", "SHA256", "SHA512", "Description-md5")


def parse_stanzas(text):
    """name -> (version, stanza text) for each entry of an apt or dpkg listing."""
    entries = {}
    for block in text.split("\n\n"):
        name = version = None
        for line in block.splitlines():
            if line.startswith("Package: "):
                name = line.split(": ", 1)[1]
            elif line.startswith("Version: "):
                version = line.split(": ", 1)[1]
        if name:
            entries[name] = (version, block)
    return entries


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

    def __init__(self, folder):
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

    def install(self, names, available, recommends):
        """Marks as installed what apt would install for names on this system."""
        result = self.apt_get("install", "--no-remove",
                              "--install-recommends" if recommends else "--no-install-recommends", *names)
        if result.returncode != 0:
            raise AssertionError(f"apt cannot build the simulated system:\n{result.stdout}{result.stderr}")
        stanzas = []
        for name, version in planned(result.stdout, "Inst"):
            if name not in available or available[name][0] != version:
                # Not the candidate: ask for that version's entry.
                shown = subprocess.run(["apt-cache", "show", f"{name}={version}"], env=self.env(),
                                       capture_output=True, text=True, check=True).stdout
                block = shown.split("\n\n")[0]
            else:
                block = available[name][1]
            stanzas.append(installed_stanza(block))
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
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        root = Path(cls.temp.name)
        available = parse_stanzas(subprocess.run(["apt-cache", "dumpavail"], capture_output=True,
                                                  text=True, check=True).stdout)
        base = sorted(name for name, (_, block) in available.items()
                      if any(line in block.splitlines()
                             for line in ("Priority: required", "Priority: important")))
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

        def build(name, extra, recommends):
            system = System(root / name)
            system.install(base + extra, available, recommends)
            return system

        with ThreadPoolExecutor() as pool:
            plain = pool.submit(build, "plain", [], False)
            # GNOME as tasksel leaves it: its core with what that recommends.
            gnome = pool.submit(build, "gnome", ["gnome-core"], True)
            # PipeWire's ALSA plugin (which conflicts with pulseaudio) without its
            # PulseAudio server: the one case where setup still chooses pulseaudio.
            alsa = pool.submit(build, "pipewire-alsa", ["pipewire-alsa"], False)
            cls.systems = {"plain": plain.result(), "gnome": gnome.result(), "pipewire-alsa": alsa.result()}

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

"""The build takes the protected files' digests from a release folder.

Configures a build of this source tree for a temporary release folder and
checks that the table of digests and sizes follows the release, and that a
release which every player's launcher would refuse stops the build, naming
the entry.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ["VORNAXEL_SOURCE_DIR"]
SAMPLE_RELEASE = os.environ["VORNAXEL_RELEASE_DIR"]
TOOLCHAIN = os.path.join(SOURCE_DIR, "cmake", "i686-w64-mingw32.cmake")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class ReleaseBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="release-digests-")
        cls.release = os.path.join(cls.work, "release")
        cls.build = os.path.join(cls.work, "build")
        shutil.copytree(SAMPLE_RELEASE, cls.release)
        subprocess.run(
            ["cmake", "-S", SOURCE_DIR, "-B", cls.build, "-G", "Ninja",
             f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}", "-DBUILD_TESTING=OFF",
             f"-DVORNAXEL_RELEASE_DIR={cls.release}"],
            check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def setUp(self):
        shutil.rmtree(self.release)
        shutil.copytree(SAMPLE_RELEASE, self.release)

    def build_target(self, target):
        return subprocess.run(["cmake", "--build", self.build, "--target", target],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def table(self):
        with open(os.path.join(self.build, "verify", "protected_files_table.cpp")) as f:
            return f.read()

    def test_table_holds_the_digest_and_size_of_every_release_file(self):
        self.assertEqual(self.build_target("release_digests").returncode, 0)
        table = self.table()
        for name in sorted(os.listdir(self.release)):
            with self.subTest(name=name):
                path = os.path.join(self.release, name)
                self.assertIn(f'{{L"{name}", "{sha256(path)}", {os.path.getsize(path)}}}', table)

    def test_edited_release_file_leaves_no_stale_digest_in_the_launcher(self):
        launcher = os.path.join(self.build, "Vornaxel RPG.exe")
        self.assertEqual(self.build_target("launcher").returncode, 0)
        data = os.path.join(self.release, "data.zip")
        old = sha256(data)
        with open(data, "ab") as f:
            f.write(b"one more byte")
        new = sha256(data)

        result = self.build_target("launcher")
        self.assertEqual(result.returncode, 0, result.stdout)
        with open(launcher, "rb") as f:
            image = f.read()
        self.assertIn(new.encode(), image)
        self.assertNotIn(old.encode(), image)

    def test_unchanged_release_rebuilds_nothing(self):
        self.assertEqual(self.build_target("launcher").returncode, 0)
        result = self.build_target("launcher")
        self.assertNotIn("Linking", result.stdout)

    def test_release_the_launcher_would_refuse_stops_the_build(self):
        def remove(name):
            os.remove(os.path.join(self.release, name))

        def folder_in_place(name):
            remove(name)
            os.mkdir(os.path.join(self.release, name))

        def add_file(name):
            with open(os.path.join(self.release, name), "w") as f:
                f.write("x")

        def add_folder(name):
            os.mkdir(os.path.join(self.release, name))

        cases = [
            (remove, "LICENSE", 'lacks the protected file "LICENSE"'),
            (remove, "Vornaxel RPG_gl.exe", 'lacks the protected file "Vornaxel RPG_gl.exe"'),
            (folder_in_place, "data.zip", 'holds a folder in place of the protected file "data.zip"'),
            (add_file, "init.lua", 'holds "init.lua"'),
            (add_folder, "mods", 'holds "mods"'),
            (add_folder, "Data", 'holds "Data"'),
            (add_file, "extra.dll", 'holds "extra.dll", a DLL'),
            (add_file, "OPENGL32.DLL", 'holds "OPENGL32.DLL", a DLL'),
            (add_folder, "plugins.dll", 'holds "plugins.dll", a DLL'),
        ]
        for change, name, message in cases:
            with self.subTest(change=change.__name__, name=name):
                self.setUp()
                change(name)
                result = self.build_target("release_digests")
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, " ".join(result.stdout.split()))

    def test_release_with_harmless_extras_builds(self):
        for name in ["notes.txt", "data.zip.bak", "tool.exe", "init.lua.bak"]:
            with open(os.path.join(self.release, name), "w") as f:
                f.write("x")
        os.mkdir(os.path.join(self.release, "docs"))
        with open(os.path.join(self.release, "docs", "extra.dll"), "w") as f:
            f.write("x")
        result = self.build_target("release_digests")
        self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The scan of the client's per-user data folder, end to end on the real
folder of the test prefix, which every case removes again."""

import os
import shutil
import tempfile
import time
import unittest

from entries import make_dir_link, make_file, make_folder
from installation import Installation
from launcher_case import LauncherTestCase
from user_data import remove_user_data, user_data_dir, vendor_dir

MAX_ENTRIES = 20000


class UserDataCase(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.installation = Installation()
        cls.addClassCleanup(cls.installation.remove)

    def setUp(self):
        self.addCleanup(remove_user_data)
        # A folder outside the prefix with a permitted file, for links to point at.
        self.target = tempfile.mkdtemp(prefix="vornaxel-e2e-target-")
        make_file(os.path.join(self.target, "config.otml"))
        self.addCleanup(shutil.rmtree, self.target)

    def check_tree(self, build, passes):
        """Builds a tree with build(user-data folder), runs the launcher on it, and removes it."""
        try:
            build(user_data_dir())
            if passes:
                self.assertStarts(self.installation.run(), self.installation, "dx")
            else:
                self.assertRefused(self.installation.run("--silencioso"))
        finally:
            remove_user_data()


def files(*names):
    """A tree builder that makes empty files at the given relative paths."""
    return lambda folder: [make_file(os.path.join(folder, *name.split("/"))) for name in names]


class FolderItself(UserDataCase):
    def test_folders_that_pass(self):
        cases = [
            ("no OTClientV8 folder", lambda folder: None),
            ("OTClientV8 without VornaxelOficial", lambda folder: make_folder(os.path.dirname(folder))),
            ("an empty folder", lambda folder: make_folder(folder)),
            ("a plain file in its place", lambda folder: make_file(folder, b"not a folder")),
            ("empty folders only", lambda folder: make_folder(os.path.join(folder, "a", "b", "c"))),
        ]
        for description, build in cases:
            with self.subTest(description):
                self.check_tree(build, passes=True)

    def test_the_folder_as_a_directory_link_fails(self):
        self.check_tree(lambda folder: make_dir_link(folder, self.target), passes=False)

    def test_a_link_above_the_folder_is_not_examined(self):
        def build(folder):
            make_folder(os.path.join(self.target, "VornaxelOficial"), "settings.otml")
            make_dir_link(vendor_dir(), self.target)
        self.check_tree(build, passes=True)

    def test_directory_links_inside_fail(self):
        cases = [
            ("at the top", "link"),
            ("three folders down", "a/b/c/link"),
            ("named like a permitted file", "x.txt"),
        ]
        for description, path in cases:
            with self.subTest(description):
                self.check_tree(lambda folder: make_dir_link(os.path.join(folder, *path.split("/")), self.target),
                                passes=False)

    @unittest.skip("on Windows a file link or a dangling link in the folder fails as a reparse point; "
                   "Wine shows a Unix file symlink as a plain file and a dangling one as absent")
    def test_file_links_and_dangling_links_inside(self):
        pass


class Extensions(UserDataCase):
    def test_forbidden_extensions_at_any_depth_and_in_any_case(self):
        names = [
            ".lua", "x.lua", "x.LUA", "x.Lua", "x.otmod", "X.OTMOD", "x.otui", "x.Otui",
            "x.exe", "x.EXE", "x.dll", "x.Dll", "x.zip", "x.ZIP", "pack.tar.zip", "x.y.lua",
            "a/x.lua", "a/b/c/d/x.otui", "scripts.lua/a.lua", "um nome com espaço/Ação.EXE",
        ]
        for name in names:
            with self.subTest(file=name):
                self.check_tree(files(name), passes=False)

    def test_one_forbidden_file_among_permitted_ones(self):
        self.check_tree(files("a/1.txt", "a/2.otml", "b/c/3.png", "b/c/x.otmod", "b/4.txt", "5"), passes=False)

    def test_permitted_names_pass(self):
        names = [
            "x.lua.bak", "x.zip.txt", "x", "x.", "x.luac", "x.dl", "x.zipx", "x.otm", "lua", "zip",
            "x.lu", "x.otmodx", "x.ex", "config.otml", "a/b/c/x.lua.bak", "scripts.lua/readme.txt",
            "pack.zip/x.txt", "plugins.dll/x.txt", ".lua/x.txt",
        ]
        for name in names:
            with self.subTest(file=name):
                self.check_tree(files(name), passes=True)
        with self.subTest("all of them at once"):
            self.check_tree(files(*names), passes=True)


def make_tree_of(folder, entries):
    """Exactly `entries` entries below `folder`, folders counted: 19 folders of
    1000 files each, the rest as files at the top. Returns the last folder."""
    folders = [os.path.join(folder, f"pasta {n:02}") for n in range(19)]
    count = 0
    for sub in folders:
        os.makedirs(sub)
        count += 1
        for n in range(1000):
            open(os.path.join(sub, f"f{n}.dat"), "wb").close()
        count += 1000
    for n in range(entries - count):
        open(os.path.join(folder, f"top{n}.dat"), "wb").close()
    return folders[-1]


class EntryBound(UserDataCase):
    def test_19999_entries_pass_and_20000_fail_folders_counted(self):
        folder = user_data_dir()
        began = time.monotonic()
        last_folder = make_tree_of(folder, MAX_ENTRIES - 1)
        built_s = time.monotonic() - began

        with self.subTest(f"{MAX_ENTRIES - 1} entries (built in {built_s:.1f} s)"):
            self.assertStarts(self.installation.run(), self.installation, "dx")
        with self.subTest(f"{MAX_ENTRIES} entries, the last an empty folder"):
            make_folder(os.path.join(folder, "mais uma"))
            self.assertRefused(self.installation.run("--silencioso"))
            os.rmdir(os.path.join(folder, "mais uma"))
        with self.subTest(f"{MAX_ENTRIES} entries, the last a file one folder down"):
            make_file(os.path.join(last_folder, "extra.dat"))
            self.assertRefused(self.installation.run("--silencioso"))


if __name__ == "__main__":
    unittest.main()

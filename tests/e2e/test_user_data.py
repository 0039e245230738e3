"""The scan of the client's per-user data folder, end to end on the real
folder of the test prefix, which every case removes again."""

import os
import shutil
import tempfile
import time
import unittest

from entries import make_dir_link, make_file, make_folder
from installation import Installation, run_console, wine_path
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

    def check_tree(self, build, *offending):
        """Builds a tree with build(user-data folder), runs the launcher on it, and removes it.
        It passes when no entry is named; otherwise it is refused, and the
        diagnostic names the offending entries, paths relative to the folder
        ("." for the folder itself)."""
        try:
            folder = user_data_dir()
            build(folder)
            if not offending:
                self.assertStarts(self.installation.run(), self.installation, "dx")
            else:
                self.assertRefused(self.installation.run("--silencioso"),
                                   *(os.path.normpath(os.path.join(folder, *name.split("/"))) for name in offending))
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
                self.check_tree(build)

    def test_the_folder_as_a_directory_link_fails(self):
        self.check_tree(lambda folder: make_dir_link(folder, self.target), ".")

    def test_a_link_above_the_folder_is_not_examined(self):
        def build(folder):
            make_folder(os.path.join(self.target, "VornaxelOficial"), "settings.otml")
            make_dir_link(vendor_dir(), self.target)
        self.check_tree(build)

    def test_directory_links_inside_fail(self):
        cases = [
            ("at the top", "link"),
            ("three folders down", "a/b/c/link"),
            ("named like a permitted file", "x.txt"),
        ]
        for description, path in cases:
            with self.subTest(description):
                self.check_tree(lambda folder: make_dir_link(os.path.join(folder, *path.split("/")), self.target),
                                path)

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
                self.check_tree(files(name), name)

    def test_one_forbidden_file_among_permitted_ones(self):
        self.check_tree(files("a/1.txt", "a/2.otml", "b/c/3.png", "b/c/x.otmod", "b/4.txt", "5"), "b/c/x.otmod")

    def test_permitted_names_pass(self):
        names = [
            "x.lua.bak", "x.zip.txt", "x", "x.", "x.luac", "x.dl", "x.zipx", "x.otm", "lua", "zip",
            "x.lu", "x.otmodx", "x.ex", "config.otml", "a/b/c/x.lua.bak", "scripts.lua/readme.txt",
            "pack.zip/x.txt", "plugins.dll/x.txt", ".lua/x.txt",
        ]
        for name in names:
            with self.subTest(file=name):
                self.check_tree(files(name))
        with self.subTest("all of them at once"):
            self.check_tree(files(*names))


def set_attribute(path, letter):
    """Gives a folder the attribute h (hidden), s (system) or r (read-only).

    Wine keeps hidden and system in the folder's user.DOSATTRIB extended
    attribute (its attrib applies only the last of several options, so one
    at a time); it ignores read-only on a folder and shows a folder without
    write permission as read-only instead."""
    if letter == "r":
        os.chmod(path, 0o555)
    else:
        result = run_console("attrib", f"+{letter}", wine_path(path))
        if result.exit_code != 0:
            raise AssertionError(str(result))


def folders_listed_with(folder, letters):
    """The folders in `folder` whose listing (FindFirstFileW, as cmd's dir
    makes it) carries the directory bit and every attribute of `letters`."""
    result = run_console("cmd", "/c", "dir", "/b", f"/a:{letters}d", wine_path(folder))
    return result.stdout.decode("utf-8", "replace").splitlines()


class FolderAttributes(UserDataCase):
    def test_a_folder_with_more_attributes_than_the_directory_bit_is_walked(self):
        # A listing reports every attribute of a folder in one word: tested
        # for equality with the directory bit, such a folder would pass for a
        # file, and what it holds would never be seen.
        cases = [
            ("hidden", "oculta", "h", "h"),
            ("system", "sistema", "s", "s"),
            ("read-only", "somente leitura", "r", "r"),
            ("hidden by its leading full stop", ".config", "", "h"),
            ("the folder itself hidden, system and read-only", ".", "hsr", "hsr"),
        ]
        for description, name, to_set, expected in cases:
            def build(folder):
                path = os.path.normpath(os.path.join(folder, name))
                make_file(os.path.join(path, "bot.lua"))
                for letter in to_set:
                    set_attribute(path, letter)
                self.assertIn(os.path.basename(path), folders_listed_with(os.path.dirname(path), expected),
                              f"Wine does not list {path} with the attributes {expected}")

            with self.subTest(description):
                self.check_tree(build, f"{name}/bot.lua")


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
    def assertRefusedAtTheBound(self, run, *largest):
        """The diagnostic names the folder itself, whichever entry the walk
        counted last, and the largest of its folders with what they hold."""
        report = self.assertRefused(run, user_data_dir())
        self.assertEqual([reason for _, reason in report.groups[4].findings],
                         ["tem 20.000 entradas ou mais, contando as de todas as subpastas, e o launcher só aceita "
                          "menos de 20.000"])
        names = [f'"{name}" ({count} entradas)' for name, count in largest]
        named = ", ".join(names[:-1]) + " e " + names[-1]
        self.assertIn(f"As subpastas com mais entradas, contadas até onde a verificação chegou: {named}.",
                      report.groups[4].advice)

    def test_19999_entries_pass_and_20000_fail_folders_counted(self):
        folder = user_data_dir()
        began = time.monotonic()
        last_folder = make_tree_of(folder, MAX_ENTRIES - 1)
        built_s = time.monotonic() - began

        with self.subTest(f"{MAX_ENTRIES - 1} entries (built in {built_s:.1f} s)"):
            self.assertStarts(self.installation.run(), self.installation, "dx")
        # Every folder of 1000 files is walked to its end, the one the bound stops included.
        with self.subTest(f"{MAX_ENTRIES} entries, the last an empty folder"):
            make_folder(os.path.join(folder, "mais uma"))
            self.assertRefusedAtTheBound(self.installation.run("--silencioso"),
                                         ("pasta 00", "1.000"), ("pasta 01", "1.000"), ("pasta 02", "1.000"))
            os.rmdir(os.path.join(folder, "mais uma"))
        with self.subTest(f"{MAX_ENTRIES} entries, the last a file one folder down"):
            make_file(os.path.join(last_folder, "extra.dat"))
            self.assertRefusedAtTheBound(self.installation.run("--silencioso"),
                                         ("pasta 18", "1.001"), ("pasta 00", "1.000"), ("pasta 01", "1.000"))


if __name__ == "__main__":
    unittest.main()

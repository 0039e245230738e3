"""The checks on the installation folder, end to end on real files: the
protected files, the forbidden names, the DLLs beside the launcher and the
folder itself. Refused installations run under "--silencioso", so that no
warning box is asked for."""

import os
import shutil
import unittest

from entries import make_dir_link, make_file, make_folder, rewrite
from installation import PROTECTED_FILES, Installation, wine_path
from launcher_case import LauncherTestCase

FORBIDDEN_NAMES = ("init.lua", "modules", "data", "layouts", "mods")


def flip_middle_byte(data):
    middle = len(data) // 2
    return data[:middle] + bytes([data[middle] ^ 0x01]) + data[middle + 1:]


def replace_with_folder(installation, name):
    os.unlink(installation.entry(name))
    make_folder(installation.entry(name), "x")


def rename(installation, name, new_name):
    os.rename(installation.entry(name), installation.entry(new_name))


class InstallationCase(LauncherTestCase):
    def assertRefusedAfter(self, change, *offending):
        """Refused after the change, the diagnostic naming the offending entries of the installation."""
        with Installation() as installation:
            change(installation)
            self.assertRefused(installation.run("--silencioso"), *map(installation.entry, offending))

    def assertPassesAfter(self, change):
        with Installation() as installation:
            change(installation)
            self.assertStarts(installation.run(), installation, "dx")


class ProtectedFiles(InstallationCase):
    def test_every_protected_file_missing_or_with_one_byte_changed(self):
        for name in PROTECTED_FILES:
            with self.subTest("missing", file=name):
                self.assertRefusedAfter(lambda i: os.unlink(i.entry(name)), name)
            with self.subTest("one byte changed", file=name):
                self.assertRefusedAfter(lambda i: rewrite(i.entry(name), flip_middle_byte), name)

    def test_damaged_protected_files(self):
        damages = [
            ("one byte added", lambda i, name: rewrite(i.entry(name), lambda data: data + b"\0")),
            ("one byte removed", lambda i, name: rewrite(i.entry(name), lambda data: data[:-1])),
            ("emptied", lambda i, name: rewrite(i.entry(name), lambda data: b"")),
            ("its first byte changed", lambda i, name: rewrite(i.entry(name), lambda data: b"\xff" + data[1:])),
            ("a folder in its place", replace_with_folder),
        ]
        for name in ("d3dcompiler_47.dll", "Vornaxel RPG_gl.exe", "LICENSE"):
            for description, damage in damages:
                with self.subTest(description, file=name):
                    self.assertRefusedAfter(lambda i: damage(i, name), name)

    def test_names_in_another_letter_case_are_accepted(self):
        renames = [
            ("LICENSE", "license"),
            ("libEGL.dll", "LIBEGL.DLL"),
            ("data.zip", "DATA.ZIP"),
            ("LEIA-ME.txt", "leia-me.TXT"),
            ("Vornaxel.ico", "vornaxel.ICO"),
        ]
        for name, new_name in renames:
            with self.subTest(file=name, on_disk=new_name):
                self.assertPassesAfter(lambda i: rename(i, name, new_name))
        with self.subTest("all of them at once"):
            self.assertPassesAfter(lambda i: [rename(i, *pair) for pair in renames])

    @unittest.skip("on Windows a protected file that is a symbolic link fails as a reparse point; "
                   "Wine shows a Unix file symlink as a plain file, so here it would only test Wine")
    def test_protected_file_as_a_file_link(self):
        pass


class ForbiddenEntries(InstallationCase):
    def test_forbidden_names_of_every_kind(self):
        kinds = [
            ("an empty file", lambda path, i: make_file(path)),
            ("a file", lambda path, i: make_file(path, b"print('ola')\n")),
            ("an empty folder", lambda path, i: make_folder(path)),
            ("a folder with a file", lambda path, i: make_folder(path, "init.lua")),
            ("a link to a folder", lambda path, i: make_dir_link(path, i.root)),
        ]
        for name in FORBIDDEN_NAMES:
            for description, make in kinds:
                with self.subTest(description, name=name):
                    self.assertRefusedAfter(lambda i: make(i.entry(name), i), name)

    @unittest.skip("on Windows a dangling link still exists and fails the check; Wine reports a "
                   "dangling Unix symlink as absent, so the launcher cannot see it here")
    def test_forbidden_name_as_a_dangling_link(self):
        pass

    def test_names_in_capitals_fail_on_a_case_insensitive_lookup(self):
        for name in ("INIT.LUA", "Modules", "DATA", "Layouts", "MODS"):
            with self.subTest(name=name):
                # The entry is named as the check looks it up.
                self.assertRefusedAfter(lambda i: make_file(i.entry(name)), name.lower())

    def test_near_misses_pass(self):
        cases = [
            ("only the nine files, data.zip among them", lambda i: None),
            ("mods.txt", lambda i: make_file(i.entry("mods.txt"))),
            ("modules.bak", lambda i: make_file(i.entry("modules.bak"))),
            ("init.lua.bak", lambda i: make_file(i.entry("init.lua.bak"))),
            ("init.lu", lambda i: make_file(i.entry("init.lu"))),
            ("a folder named layout", lambda i: make_folder(i.entry("layout"))),
            ("a folder named datas", lambda i: make_folder(i.entry("datas"))),
            ("forbidden names one folder down", lambda i: [make_file(i.entry("extras", name))
                                                            for name in FORBIDDEN_NAMES]),
            ("other files the checks ignore", lambda i: [make_file(i.entry(name))
                                                         for name in ("notes.txt", "tool.exe", "extra.lua")]),
        ]
        for description, change in cases:
            with self.subTest(description):
                self.assertPassesAfter(change)


class Modules(InstallationCase):
    def test_foreign_dlls_fail(self):
        cases = [
            ("extra.dll", "extra.dll", lambda i: make_file(i.entry("extra.dll"))),
            ("EXTRA.DLL", "EXTRA.DLL", lambda i: make_file(i.entry("EXTRA.DLL"))),
            ("opengl32.dll", "opengl32.dll", lambda i: make_file(i.entry("opengl32.dll"))),
            ("a copy of a protected DLL under another name", "libEGL2.dll",
             lambda i: shutil.copyfile(i.entry("libEGL.dll"), i.entry("libEGL2.dll"))),
            ("a folder named plugins.dll", "plugins.dll", lambda i: make_folder(i.entry("plugins.dll"))),
            ("a link named plugins.dll", "plugins.dll", lambda i: make_dir_link(i.entry("plugins.dll"), i.root)),
        ]
        for description, name, change in cases:
            with self.subTest(description):
                self.assertRefusedAfter(change, name)

    def test_protected_dlls_in_any_case_and_dlls_one_folder_down_pass(self):
        cases = [
            ("LIBEGL.DLL", lambda i: rename(i, "libEGL.dll", "LIBEGL.DLL")),
            ("D3DCompiler_47.DLL", lambda i: rename(i, "d3dcompiler_47.dll", "D3DCompiler_47.DLL")),
            ("libglesv2.dll", lambda i: rename(i, "libGLESv2.dll", "libglesv2.dll")),
            ("extra.dll one folder down", lambda i: make_file(i.entry("plugins", "extra.dll"))),
            ("opengl32.dll two folders down", lambda i: make_file(i.entry("a", "b", "opengl32.dll"))),
        ]
        for description, change in cases:
            with self.subTest(description):
                self.assertPassesAfter(change)


class InstallationFolder(InstallationCase):
    def test_folder_reached_through_a_directory_link_fails(self):
        with Installation() as installation:
            link = os.path.join(installation.root, "Atalho da Instalação")
            make_dir_link(link, installation.path)
            for args in (("--silencioso",), ("--silencioso", "--verificar")):
                with self.subTest(args=args):
                    launcher = os.path.join(link, os.path.basename(installation.launcher))
                    self.assertRefused(installation.run(*args, launcher=launcher), link)
            with self.subTest("the same folder reached directly passes"):
                self.assertStarts(installation.run(), installation, "dx")

    def test_a_link_further_up_the_path_is_not_examined(self):
        with Installation() as installation:
            link = os.path.join(installation.root, "Atalho")
            make_dir_link(link, os.path.dirname(installation.path))
            folder = os.path.join(link, os.path.basename(installation.path))
            run = installation.run(launcher=os.path.join(folder, os.path.basename(installation.launcher)))
            self.assertEqual(run.exit_code, 0, str(run))
            client = run.wait_for_client()
            self.assertEqual(client.working_dir, wine_path(folder), str(run))
            self.assertDiagnosedLike(run)


if __name__ == "__main__":
    unittest.main()

"""The repair decides by what an entry is, never by how its path spells it.

Each case spells the installation or the user-data folder another way (a
linked parent, a drive letter mapped onto a folder, an 8.3 name, the
"\\\\?\\" form), or puts beside the release an entry that Windows reads as
another one (a trailing dot or space, a Unix file link, a Unix name holding
a backslash, a path beyond MAX_PATH), and repairs under --reparar with a
Recycle Bin of its own. In every case each release file, both programs and
both checked folders stay byte for byte where they were, and none of them
reaches the bin.
"""

import os
import subprocess
import unittest

from entries import make_dir_link, make_file, make_folder
from installation import (DIAGNOSTIC_NAME, LAUNCHER_NAME, PROTECTED_FILES, environment, map_free_drive,
                          wine_environment, wine_path)
from test_diagnostic import PROMPT, REPAIR_QUESTION, Console, in_user_data
from test_repair import LEFT, MOVED, Output, RepairTestCase, move_lines
from user_data import user_data_dir

PROTECTED_ENTRY = LEFT + "é um arquivo do cliente, um dos programas ou uma das pastas verificadas"
HOLDS_PROTECTED = LEFT + "esta pasta contém um arquivo do cliente"
ELSEWHERE = LEFT + "este caminho leva agora a outro item do que o relatório viu"
TRIMMED = LEFT + "um nome no caminho termina com ponto ou espaço"
TOO_LONG = LEFT + "o caminho tem mais de 259 caracteres"
FOLDERS_CHANGED = "Nada foi movido: a pasta da instalação ou a pasta de dados do usuário não é mais a que o relatório verificou"


def short_name(path):
    """The 8.3 form Wine gives a path, or None where it gives none."""
    result = subprocess.run(["wine", environment("VORNAXEL_E2E_SHORT_PATH"), wine_path(path)],
                            env=wine_environment(), capture_output=True, timeout=60)
    shown = result.stdout.decode("utf-8")
    return shown if result.returncode == 0 and "~" in shown else None


class IdentityTestCase(RepairTestCase):
    def kept(self):
        """What must never move: each release file and program by its bytes
        and inode, each checked folder by its inode and kind."""
        i = self.installation
        found = {}
        for name in (*PROTECTED_FILES, LAUNCHER_NAME, DIAGNOSTIC_NAME):
            with open(i.entry(name), "rb") as file:
                found[i.entry(name)] = (os.lstat(i.entry(name)).st_ino, file.read())
        for folder in (i.path, user_data_dir()):
            if os.path.lexists(folder):
                found[folder] = (os.lstat(folder).st_ino, os.path.islink(folder), os.path.isdir(folder))
        return found

    def assertNothingProtectedMoved(self, trash, kept):
        i = self.installation
        after = {}
        for path in kept:
            if os.path.isfile(path):
                with open(path, "rb") as file:
                    after[path] = (os.lstat(path).st_ino, file.read())
            elif os.path.lexists(path):
                after[path] = (os.lstat(path).st_ino, os.path.islink(path), os.path.isdir(path))
        self.assertEqual(after, kept, "a release file, a program or a checked folder changed")
        in_bin = set(trash.items())
        for path in kept:
            self.assertNotIn(os.path.realpath(path), in_bin, f"{path} is in the bin")
        for item in in_bin:
            self.assertFalse(any(os.path.realpath(p).startswith(item + os.sep) for p in kept),
                             f"the bin took {item}, which holds a protected entry")
        self.assertTrue(os.path.isdir(i.path))

    def repaired(self, *args):
        """A repair under --reparar that moved something or kept it, its
        exit code the verdict of the checks run again: the run and its Output."""
        diagnosis = self.installation.diagnose(*args, "--reparar")
        output = Output(diagnosis.report)
        self.assertIsNotNone(output.recheck, str(diagnosis))
        self.assertEqual(diagnosis.exit_code, 0 if output.recheck.would_start else 1, str(diagnosis))
        return diagnosis, output


class AnotherSpelling(IdentityTestCase):
    """The user data given as the installation folder, or a folder above it, in another spelling."""

    def test_the_user_data_as_the_installation_by_another_name_moves_no_release_file(self):
        i = self.installation
        alias = os.path.join(i.root, "atalho")
        make_dir_link(alias, i.root)
        # A drive mapped onto a folder above the installation also renames
        # the diagnostic's own folder: the installation is named as Z: sees it.
        drive, unmap = map_free_drive(i.root)
        self.addCleanup(unmap)
        parent = os.path.basename(os.path.dirname(i.path))
        spellings = {"a linked parent": wine_path(os.path.join(alias, parent, os.path.basename(i.path))),
                     "a mapped drive letter": f"{drive}:\\{parent}\\{os.path.basename(i.path)}",
                     "a parent through a link": wine_path(os.path.join(alias, parent))}
        short = short_name(i.path)
        if short:
            spellings["its 8.3 name"] = short
        else:
            print("Wine gave the installation folder no 8.3 name: that spelling is not tried")
        for how, spelled in spellings.items():
            with self.subTest(how):
                trash = self.own_trash()
                kept = self.kept()
                diagnosis, output = self.repaired(wine_path(i.path), "--dados", spelled)
                self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
                # The six release files of a forbidden type; the programs are never offered.
                self.assertEqual(len(output.moves), 6, str(diagnosis))
                for path, outcome in output.moves.items():
                    self.assertTrue(outcome.startswith(PROTECTED_ENTRY), f"{path}: {outcome}")
                self.assertNothingProtectedMoved(trash, kept)
                self.assertEqual(trash.items(), {})

    def test_a_loose_folder_that_is_the_user_data_by_another_name_stays(self):
        i = self.installation
        make_folder(i.entry("mods"), "leia.txt")
        make_file(i.entry("init.lua"), b"print('ola')\n")
        alias = os.path.join(i.root, "atalho")
        make_dir_link(alias, os.path.dirname(i.path))
        trash = self.own_trash()
        kept = self.kept()
        kept[i.entry("mods", "leia.txt")] = (os.lstat(i.entry("mods", "leia.txt")).st_ino, b"")
        diagnosis, output = self.repaired("--dados", wine_path(os.path.join(alias, os.path.basename(i.path), "mods")))
        self.assertEqual(output.moves[wine_path(i.entry("init.lua"))], MOVED, str(diagnosis))
        self.assertTrue(output.moves[wine_path(i.entry("mods"))].startswith(PROTECTED_ENTRY), str(diagnosis))
        self.assertNotIn("a pasta não existe", diagnosis.report)
        self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
        self.assertNothingProtectedMoved(trash, kept)
        self.assertEqual(sorted(trash.items()), [os.path.realpath(i.entry("init.lua"))])

    def test_a_loose_folder_that_holds_the_user_data_stays(self):
        i = self.installation
        make_folder(i.entry("mods", "dados"), "config.otml")
        trash = self.own_trash()
        kept = self.kept()
        alias = os.path.join(i.root, "atalho")
        make_dir_link(alias, os.path.dirname(i.path))
        diagnosis, output = self.repaired(
            "--dados", wine_path(os.path.join(alias, os.path.basename(i.path), "mods", "dados")))
        self.assertTrue(output.moves[wine_path(i.entry("mods"))].startswith(HOLDS_PROTECTED), str(diagnosis))
        self.assertNothingProtectedMoved(trash, kept)
        self.assertTrue(os.path.isfile(i.entry("mods", "dados", "config.otml")))
        self.assertEqual(trash.items(), {})

    def test_verbatim_forms_of_both_folders_repair_as_the_plain_ones(self):
        i = self.installation
        make_file(i.entry("init.lua"), b"print('ola')\n")
        make_file(i.entry("dxgi.dll"), b"MZ")
        make_file(in_user_data("scripts", "bot.lua"), b"-- bot\n")
        trash = self.own_trash()
        kept = self.kept()
        before = self.watched()
        install = "\\\\?\\" + wine_path(i.path)
        user_data = "\\\\?\\" + wine_path(user_data_dir())
        diagnosis, output = self.repaired(install, "--dados", user_data)
        moved = [i.entry("init.lua"), i.entry("dxgi.dll"), in_user_data("scripts", "bot.lua")]
        self.assertEqual(output.moves, {install + "\\init.lua": MOVED, install + "\\dxgi.dll": MOVED,
                                        user_data + "\\scripts\\bot.lua": MOVED}, str(diagnosis))
        self.assertEqual(diagnosis.exit_code, 0, str(diagnosis))
        self.assertMovedWhole(trash, before, moved)
        self.assertNothingProtectedMoved(trash, kept)


class NamesWindowsReadsAsOthers(IdentityTestCase):
    def test_decoys_with_a_trailing_dot_or_space_stay_and_so_does_the_release(self):
        i = self.installation
        decoys = [i.entry(name + end) for name in ("d3dcompiler_47.dll", "libEGL.dll", "libGLESv2.dll",
                                                   LAUNCHER_NAME, DIAGNOSTIC_NAME, "Vornaxel RPG_dx.exe")
                  for end in (".", " ", ". ")]
        for decoy in decoys:
            make_file(decoy, b"decoy")
        trash = self.own_trash()
        kept = self.kept()
        diagnosis, output = self.repaired()
        self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
        self.assertTrue(output.moves, str(diagnosis))
        for path, outcome in output.moves.items():
            self.assertTrue(outcome.startswith(TRIMMED), f"{path}: {outcome}")
            self.assertIn('del "\\\\?\\' + path + '"', outcome)
        for decoy in decoys:
            with open(decoy, "rb") as file:
                self.assertEqual(file.read(), b"decoy", decoy)
        self.assertNothingProtectedMoved(trash, kept)
        self.assertEqual(trash.items(), {})

    def test_a_unix_name_with_a_backslash_that_reads_as_a_release_file_moves_nothing(self):
        i = self.installation
        make_file(i.entry("x\\..\\libEGL.dll"), b"decoy")
        trash = self.own_trash()
        kept = self.kept()
        diagnosis, output = self.repaired()
        self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
        self.assertIn("Apague da pasta da instalação: x\\..\\libEGL.dll.", diagnosis.report)
        self.assertNothingProtectedMoved(trash, kept)
        self.assertEqual(trash.items(), {})

    def test_a_file_link_in_the_user_data_leaves_its_target(self):
        i = self.installation
        target = os.path.join(i.root, "fora.lua")
        make_file(target, b"-- not the player's to lose\n")
        make_file(in_user_data("config.otml"), b"ok\n")
        os.symlink(target, in_user_data("bot.lua"))
        trash = self.own_trash()
        kept = self.kept()
        diagnosis, output = self.repaired()
        self.assertTrue(output.moves[wine_path(in_user_data("bot.lua"))].startswith(ELSEWHERE), str(diagnosis))
        with open(target, "rb") as file:
            self.assertEqual(file.read(), b"-- not the player's to lose\n")
        self.assertEqual(os.readlink(in_user_data("bot.lua")), target)
        self.assertNothingProtectedMoved(trash, kept)
        self.assertEqual(trash.items(), {})

    def test_a_script_beyond_max_path_stays_and_the_rest_moves(self):
        i = self.installation
        deep = in_user_data(*(["pasta-com-um-nome-bem-comprido"] * 9), "bot.lua")
        make_file(deep, b"-- deep\n")
        make_file(i.entry("init.lua"), b"print('ola')\n")
        make_file(in_user_data("perto.lua"), b"-- near\n")
        self.assertGreater(len(wine_path(deep)), 259)
        trash = self.own_trash()
        kept = self.kept()
        before = self.watched()
        diagnosis, output = self.repaired()
        self.assertTrue(output.moves[wine_path(deep)].startswith(TOO_LONG), str(diagnosis))
        moved = [i.entry("init.lua"), in_user_data("perto.lua")]
        self.assertEqual({p: o for p, o in output.moves.items() if p != wine_path(deep)},
                         {wine_path(p): MOVED for p in moved}, str(diagnosis))
        self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
        self.assertEqual(len(output.recheck.findings()), 1, str(diagnosis))
        self.assertMovedWhole(trash, before, moved)
        self.assertNothingProtectedMoved(trash, kept)


class SwappedAtTheQuestion(IdentityTestCase):
    def test_the_user_data_swapped_for_a_link_to_the_installation_moves_nothing(self):
        i = self.installation
        make_file(i.entry("init.lua"), b"print('ola')\n")
        make_file(in_user_data("bot.lua"), b"-- bot\n")
        trash = self.own_trash()
        away = os.path.join(i.root, "dados antigos")
        console = Console(i.diagnostic, i.root, with_input=True)
        self.addCleanup(console.close)
        console.read_until(REPAIR_QUESTION)
        self.assertIn(REPAIR_QUESTION, console.text())
        os.rename(user_data_dir(), away)
        make_dir_link(user_data_dir(), i.path)
        kept = self.kept()
        console.answer(b"S\r")
        console.read_until(PROMPT)
        console.answer(b"\r")
        self.assertEqual(console.wait(), 1)
        shown = console.text()
        self.assertIn(FOLDERS_CHANGED, shown)
        self.assertEqual(move_lines(shown), {}, shown)
        self.assertTrue(os.path.isfile(i.entry("init.lua")))
        self.assertTrue(os.path.isfile(os.path.join(away, "bot.lua")))
        self.assertNothingProtectedMoved(trash, kept)
        self.assertEqual(trash.items(), {})


if __name__ == "__main__":
    unittest.main()

"""The repair decides by what an entry is, never by how its path spells it.

Each case spells the installation or the user-data folder another way (a
linked parent, a drive letter mapped onto a folder, an 8.3 name, the
"\\\\?\\" form, a bind mount), or puts beside the release an entry that
Windows reads as another one (a trailing dot or space, a device name, a Unix
file link, a Unix name holding a backslash, a path beyond MAX_PATH), or
swaps a folder while the checks or the moves run, or gives a user-data
folder far wider than a client's, and repairs under --reparar with a
Recycle Bin of its own. In every case each release file, both programs and
both checked folders stay byte for byte where they were, and none of them
reaches the bin; and no line says an entry moved that stayed, or stayed
that moved.
"""

import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from entries import make_dir_link, make_file, make_folder
from installation import Installation
from installation import (DIAGNOSTIC_NAME, LAUNCHER_NAME, LAUNCHER_TIMEOUT_S, PROTECTED_FILES, environment,
                          map_free_drive, wait_or_kill, wine_environment, wine_path)
from test_diagnostic import PROMPT, REPAIR_QUESTION, Console, in_user_data
from test_repair import LEFT, MOVED, RECHECK, Output, RepairTestCase, move_lines, state
from user_data import user_data_dir

PROTECTED_ENTRY = LEFT + "é um arquivo do cliente, um dos programas ou uma das pastas verificadas"
HOLDS_PROTECTED = LEFT + "esta pasta contém um arquivo do cliente"
ELSEWHERE = LEFT + "este caminho leva agora a outro item do que o relatório viu"
TRIMMED = LEFT + "um nome no caminho termina com ponto ou espaço"
TOO_LONG = LEFT + "o caminho tem mais de 259 caracteres"
DEVICE = LEFT + "o nome dele é reservado pelo Windows para um dispositivo"
FOLDERS_CHANGED = "Nada foi movido: a pasta da instalação ou a pasta de dados do usuário não é mais a que o relatório verificou"
USER_DATA_KEPT = "\r\nNada foi movido da pasta de dados do usuário, "
STOPPED = "\r\nO diagnóstico parou: o arquivo do cliente "
SWAPPED_KEPT = ", e o Windows pode ter levado outro item para a Lixeira no lugar dele."
# The console's status line while the checks walk the user data.
WALKING_USER_DATA = re.compile("Dados do usuário: [0-9]+ entradas")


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

    def repaired(self, *args, **kwargs):
        """A repair under --reparar that moved something or kept it, its
        exit code the verdict of the checks run again: the run and its Output."""
        diagnosis = self.installation.diagnose(*args, "--reparar", **kwargs)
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
                     "a mapped drive letter": f"{drive}:\\{parent}\\{os.path.basename(i.path)}"}
        short = short_name(i.path)
        if short:
            spellings["its 8.3 name"] = short
        else:
            print("Wine gave the installation folder no 8.3 name: that spelling is not tried")
        # A folder that holds the installation is no user data the repair mends.
        spellings["a parent through a link"] = wine_path(os.path.join(alias, parent))
        for how, spelled in spellings.items():
            with self.subTest(how):
                trash = self.own_trash()
                kept = self.kept()
                diagnosis, output = self.repaired(wine_path(i.path), "--dados", spelled)
                self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
                if how == "a parent through a link":
                    self.assertEqual(output.moves, {}, str(diagnosis))
                    self.assertIn(USER_DATA_KEPT + spelled + ": ela contém a pasta da instalação", output.rest)
                else:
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


class NamesWindowsReadsAsDevices(IdentityTestCase):
    def test_entries_named_like_devices_stay_and_their_lines_give_the_command_that_deletes_them(self):
        i = self.installation
        entries = [i.entry(name) for name in ("COM2.dll", "nul.dll", "CON.dll")] + [
            in_user_data(name) for name in ("COM1.lua", "NUL.lua", "LPT1.otui", "AUX.zip", "PRN.exe")]
        for entry in entries:
            make_file(entry, b"um arquivo de verdade")
        trash = self.own_trash()
        kept = self.kept()
        diagnosis, output = self.repaired()
        self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
        self.assertEqual(sorted(output.moves), sorted(wine_path(entry) for entry in entries), str(diagnosis))
        for path, outcome in output.moves.items():
            self.assertTrue(outcome.startswith(DEVICE), f"{path}: {outcome}")
            self.assertIn('del "\\\\?\\' + path + '"', outcome)
        for entry in entries:
            with open(entry, "rb") as file:
                self.assertEqual(file.read(), b"um arquivo de verdade", entry)
        self.assertNothingProtectedMoved(trash, kept)
        self.assertEqual(trash.items(), {})

    def test_an_installation_below_a_folder_whose_name_ends_in_a_space_is_repaired(self):
        # Win32 trims the spaces at the end of a path's last name only: a
        # folder on the way may keep them.
        i = self.installation
        spaced = os.path.join(i.root, "Jogos ")
        os.rename(os.path.dirname(i.path), spaced)
        i.path = os.path.join(spaced, os.path.basename(i.path))
        make_file(i.entry("init.lua"), b"print('ola')\n")
        make_folder(i.entry("modules", "game"), "init.lua")
        trash = self.own_trash()
        kept = self.kept()
        before = self.watched()
        diagnosis, output = self.repaired()
        moved = [i.entry("init.lua"), i.entry("modules")]
        self.assertEqual(output.moves, {wine_path(path): MOVED for path in moved}, str(diagnosis))
        self.assertEqual(diagnosis.exit_code, 0, str(diagnosis))
        self.assertMovedWhole(trash, before, moved)
        self.assertNothingProtectedMoved(trash, kept)


class ASecondPathThatIsNoLink(IdentityTestCase):
    def test_a_loose_folder_that_holds_the_user_data_reached_through_a_bind_mount_stays(self):
        i = self.installation
        make_folder(i.entry("data", "dados"), "config.otml")
        make_file(i.entry("data", "dados", "bot.lua"), b"-- bot\n")
        mounted = os.path.join(i.root, "montada")
        os.mkdir(mounted)
        mount = subprocess.run(["mount", "--bind", i.entry("data", "dados"), mounted], capture_output=True)
        if mount.returncode != 0:
            self.skipTest("a bind mount needs root: " + mount.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", mounted], check=True)
        trash = self.own_trash()
        kept = self.kept()
        diagnosis, output = self.repaired("--dados", wine_path(mounted))
        self.assertTrue(output.moves[wine_path(i.entry("data"))].startswith(HOLDS_PROTECTED), str(diagnosis))
        self.assertEqual(output.moves[wine_path(os.path.join(mounted, "bot.lua"))], MOVED, str(diagnosis))
        self.assertTrue(os.path.isfile(i.entry("data", "dados", "config.otml")))
        self.assertNothingProtectedMoved(trash, kept)
        # The bin records it by the path it was moved through.
        self.assertEqual(sorted(trash.items()), [os.path.join(mounted, "bot.lua")])


class TooWideToMend(IdentityTestCase):
    """A user-data folder far wider than a client's, as a mistyped --dados gives it."""

    def test_a_drive_root_holding_a_windows_installation_keeps_everything_it_holds(self):
        i = self.installation
        drive_root = os.path.join(i.root, "disco")
        files = [os.path.join(drive_root, *names) for names in (
            ("Windows", "System32", "kernel32.dll"), ("Program Files", "Editor", "editor.exe"),
            ("Users", "ana", "Downloads", "jogo.zip"), ("Users", "ana", "AppData", "Roaming", "x", "plugin.lua"))]
        for path in files:
            make_file(path, b"do sistema")
        make_file(i.entry("init.lua"), b"print('ola')\n")
        drive, unmap = map_free_drive(drive_root)
        self.addCleanup(unmap)
        trash = self.own_trash()
        kept = self.kept()
        before = state(drive_root)
        diagnosis, output = self.repaired("--dados", f"{drive}:\\")
        self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
        self.assertEqual(len(output.report.findings()), len(files) + 1, str(diagnosis))
        self.assertEqual(output.moves, {wine_path(i.entry("init.lua")): MOVED}, str(diagnosis))
        kept_line = USER_DATA_KEPT + f"{drive}:\\: ela é a raiz de uma unidade ou de um compartilhamento"
        self.assertEqual(output.rest.count(kept_line), 1, str(diagnosis))
        self.assertEqual(state(drive_root), before)
        self.assertEqual(sorted(trash.items()), [os.path.realpath(i.entry("init.lua"))])
        self.assertNothingProtectedMoved(trash, kept)

    def test_the_prefixs_drive_c_through_drive_z_holds_the_windows_folder(self):
        drive_c = os.path.join(environment("WINEPREFIX"), "drive_c")
        trash = self.own_trash()
        # Should a repair move the prefix's own files, they go back before
        # the next test needs them.
        self.addCleanup(lambda: [os.rename(item, original) for original, item in trash.items().items()])
        kept = self.kept()
        before = state(os.path.join(drive_c, "windows"))
        diagnosis, output = self.repaired("--dados", "Z:" + drive_c.replace("/", "\\"))
        self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
        self.assertGreater(len(output.report.findings()), 100, str(diagnosis))
        self.assertEqual(output.moves, {}, str(diagnosis))
        self.assertIn(": ela é a pasta do Windows ou a contém, e o diagnóstico só limpa a pasta de dados do "
                      "cliente.", output.rest)
        self.assertEqual(state(os.path.join(drive_c, "windows")), before)
        self.assertEqual(trash.items(), {})
        self.assertNothingProtectedMoved(trash, kept)


class ThisProgramsOwnPath(IdentityTestCase):
    def test_a_copy_started_from_beyond_max_path_inside_a_loose_folder_keeps_that_folder(self):
        i = self.installation
        folder = i.entry("modules")
        while len(wine_path(os.path.join(folder, "diag.exe"))) < 306:
            folder = os.path.join(folder, "pasta-funda")
        copy = os.path.join(folder, "diag.exe")
        make_file(copy, b"")
        shutil.copyfile(i.diagnostic, copy)
        make_file(i.entry("init.lua"), b"print('ola')\n")
        trash = self.own_trash()
        kept = self.kept()
        diagnosis, output = self.repaired(wine_path(i.path), diagnostic=copy)
        self.assertTrue(output.moves[wine_path(i.entry("modules"))].startswith(HOLDS_PROTECTED), str(diagnosis))
        self.assertEqual(output.moves[wine_path(i.entry("init.lua"))], MOVED, str(diagnosis))
        self.assertTrue(os.path.isfile(copy))
        self.assertNothingProtectedMoved(trash, kept)
        self.assertEqual(sorted(trash.items()), [os.path.realpath(i.entry("init.lua"))])


def unix_path(path):
    """The Unix path of a path on the prefix's drive C: or on drive Z:."""
    if path.startswith("C:\\"):
        return os.path.join(environment("WINEPREFIX"), "drive_c", *path[3:].split("\\"))
    assert path.startswith("Z:\\"), path
    return path[2:].replace("\\", "/")


def make_long_walk(folder, count=18000):
    """`count` empty folders in `folder`, which the walk of the user data lists one by one."""
    for n in range(count):
        os.makedirs(os.path.join(folder, f"d{n:05}"))


class SwappedWhileTheChecksRun(IdentityTestCase):
    """A checked folder, or one on the way to it, swapped for a link once the
    console's status line shows the walk of a long user data: the report's
    paths then name the link's target's entries, which stay."""

    def swapped_during_the_walk(self, swap):
        """A run on a console of its own that calls `swap` once the walk of
        the user data shows, and answers yes to the repair: what it showed,
        and its exit code."""
        console = Console(self.installation.diagnostic, self.installation.root, with_input=True)
        self.addCleanup(console.close)
        deadline = time.monotonic() + LAUNCHER_TIMEOUT_S
        while not WALKING_USER_DATA.search(console.output.decode("utf-8", "replace")):
            self.assertTrue(console.read(0.05) and time.monotonic() < deadline,
                            "the walk of the user data never showed:\n" + console.text())
        swap()
        console.read_until(REPAIR_QUESTION)
        self.assertIn(REPAIR_QUESTION, console.text())
        console.answer(b"S\r")
        console.read_until(PROMPT)
        console.answer(b"\r")
        exit_code = console.wait()
        return console.text(), exit_code

    def test_a_user_data_folder_swapped_for_a_link_moves_none_of_its_targets_files(self):
        ud = user_data_dir()
        make_long_walk(ud)
        target = os.path.join(self.installation.root, "dados de outro")
        make_long_walk(target)
        players = [os.path.join(target, f"d{n:05}", "bot.lua") for n in range(0, 18000, 900)]
        for path in players:
            make_file(path, b"-- do jogador\n")
        trash = self.own_trash()

        def swap():
            os.rename(ud, ud + " antiga")
            make_dir_link(ud, target)

        shown, exit_code = self.swapped_during_the_walk(swap)
        kept = self.kept()
        self.assertEqual(exit_code, 1, shown)
        self.assertIn("bot.lua: arquivo de um tipo", shown, "the swap came after the walk")
        self.assertIn(FOLDERS_CHANGED, shown)
        self.assertEqual(move_lines(shown), {}, shown)
        for path in players:
            with open(path, "rb") as file:
                self.assertEqual(file.read(), b"-- do jogador\n", path)
        self.assertNothingProtectedMoved(trash, kept)
        self.assertEqual(trash.items(), {})

    def test_the_installation_or_its_parent_swapped_for_a_link_moves_none_of_its_targets_entries(self):
        make_long_walk(user_data_dir())
        for what in ("the installation folder", "the installation's parent"):
            with self.subTest(what), Installation() as i:
                self.installation = i
                for root in (i.path, os.path.join(i.root, "outra", os.path.basename(i.path))):
                    make_file(os.path.join(root, "init.lua"), b"print('ola')\n")
                    make_folder(os.path.join(root, "modules", "game"), "init.lua")
                    make_file(os.path.join(root, "dxgi.dll"), b"MZ")
                swapped = i.path if what == "the installation folder" else os.path.dirname(i.path)
                target = os.path.join(i.root, "outra")
                if swapped == i.path:
                    target = os.path.join(target, os.path.basename(i.path))
                trash = self.own_trash()
                before = state(target)

                def swap():
                    os.rename(swapped, swapped + " real")
                    make_dir_link(swapped, target)

                shown, exit_code = self.swapped_during_the_walk(swap)
                self.assertEqual(exit_code, 1, shown)
                self.assertIn(FOLDERS_CHANGED, shown)
                self.assertEqual(move_lines(shown), {}, shown)
                self.assertEqual(state(target), before)
                self.assertEqual(trash.items(), {})
                os.unlink(swapped)
                os.rename(swapped + " real", swapped)


class RacingTheMoves(IdentityTestCase):
    """Another program changes a folder on the way while the repair moves
    what it holds: every line still says the truth about its entry."""

    def repaired_while(self, start, stop, *args):
        """A repair under --reparar that calls `start()` once it begins to move
        and `stop()` once it is over: its Output, the run's text."""
        output_path = os.path.join(self.installation.root, "relatorio.txt")
        with open(output_path, "wb") as output:
            process = subprocess.Popen(["wine", self.installation.diagnostic, *args, "--reparar"],
                                       cwd=self.installation.root, env=wine_environment(),
                                       stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + LAUNCHER_TIMEOUT_S
        with open(output_path, "rb") as shown:
            text = b""
            while b"Movendo " not in text and process.poll() is None and time.monotonic() < deadline:
                text += shown.read()
                time.sleep(0.005)
            start()
            try:
                exit_code = wait_or_kill(process, LAUNCHER_TIMEOUT_S, "the diagnostic")
            finally:
                stop()
            text += shown.read()
        report = text.decode("utf-8")
        output = Output(report)
        self.assertIsNotNone(output.recheck, report)
        self.assertEqual(exit_code, 0 if output.recheck.would_start else 1, report)
        return output, report

    def assertEveryLineTrue(self, output, trash):
        """An entry whose line says it moved is gone from its place and in the
        bin; one whose line says it stayed is in its place. Returns what the
        bin holds that no line says may be there, each by the path it was
        moved from."""
        items = trash.items()
        claimed = set()
        for path, outcome in output.moves.items():
            unix = unix_path(path)
            if outcome == MOVED:
                self.assertFalse(os.path.lexists(unix), f"{path} said moved, and it is in its place")
                self.assertIn(os.path.realpath(unix), items, f"{path} said moved, and it is not in the bin")
                claimed.add(os.path.realpath(unix))
            elif outcome.startswith(LEFT):
                self.assertTrue(os.path.lexists(unix), f"{path} said it stayed, and it is gone: {outcome}")
            else:
                claimed.add(os.path.realpath(unix))  # its line says it may be in the bin
        return {original: item for original, item in items.items() if original not in claimed}

    def test_a_windows_program_cannot_rename_a_folder_on_the_way_while_an_entry_moves(self):
        i = self.installation
        folder = in_user_data("scripts")
        for n in range(200):
            make_file(os.path.join(folder, f"s{n:03}.lua"), b"-- script\n")
        go, stop = os.path.join(i.root, "vai"), os.path.join(i.root, "para")
        renamer = subprocess.Popen(
            ["wine", environment("VORNAXEL_E2E_RENAME_BACK_AND_FORTH"), wine_path(folder),
             wine_path(folder + "-fora"), wine_path(go), wine_path(stop)],
            env=wine_environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: renamer.poll() is None and renamer.kill())
        trash = self.own_trash()
        kept = self.kept()
        output, report = self.repaired_while(lambda: make_file(go), lambda: make_file(stop))
        counts = renamer.communicate(timeout=LAUNCHER_TIMEOUT_S)[0].decode()
        renamed, refused = (int(n) for n in re.match(r"renamed (\d+) refused (\d+)", counts).groups())
        self.assertGreater(refused, 0, "a folder on the way was never held: " + counts)
        self.assertTrue(os.path.isdir(folder))
        self.assertEqual(len(output.moves), 200, report)
        self.assertEqual(self.assertEveryLineTrue(output, trash), {})
        self.assertNothingProtectedMoved(trash, kept)
        print(f"the renamer renamed the folder {renamed} times and was refused {refused} times; "
              f"{sum(o == MOVED for o in output.moves.values())} of 200 entries moved")

    def test_a_unix_process_that_swaps_a_folder_on_the_way_for_a_link_is_found_out(self):
        i = self.installation
        folders = [in_user_data(f"d{n:03}") for n in range(240)]
        for folder in folders:
            make_file(os.path.join(folder, "libEGL.dll"), b"do jogador")
        trash = self.own_trash()
        kept = self.kept()
        flipping = threading.Event()

        def flip():
            # Each folder in turn becomes a link into the installation and back.
            while not flipping.is_set():
                for folder in folders:
                    if flipping.is_set():
                        break
                    os.rename(folder, folder + ".x")
                    os.symlink(i.path, folder)
                    time.sleep(0.0002)
                    os.unlink(folder)
                    os.rename(folder + ".x", folder)

        flipper = threading.Thread(target=flip)
        output, report = self.repaired_while(flipper.start, lambda: (flipping.set(), flipper.join()))
        unclaimed = self.assertEveryLineTrue(output, trash)
        lost = [name for name in PROTECTED_FILES if not os.path.exists(i.entry(name))]
        # A release file the shell took through a link is named by the stop,
        # and the line of the entry it was given says another item may have
        # gone in its place; nothing moves after it.
        for name in lost:
            self.assertIn(STOPPED + wine_path(i.entry(name)) + " não está mais no seu lugar", report)
        with open(os.path.join(environment("VORNAXEL_RELEASE_DIR"), "libEGL.dll"), "rb") as file:
            release = file.read()
        for original, item in unclaimed.items():
            with open(item, "rb") as file:
                self.assertEqual(file.read(), release, f"{original} is in the bin, and no line says so")
            self.assertIn("libEGL.dll", lost)
            self.assertIn(SWAPPED_KEPT, output.moves[wine_path(original)])
        self.assertLessEqual(len(lost), 1)
        if lost:
            self.assertNotIn("\r\n  - ", report[report.index(STOPPED):report.index(RECHECK)],
                             "an entry moved after the stop")
        print(f"{sum(o == MOVED for o in output.moves.values())} of {len(output.moves)} entries moved; "
              f"release files the shell took through a link, each named by the stop: {lost}")

if __name__ == "__main__":
    unittest.main()

"""The diagnostic's repair, end to end under Wine: what it moves to the
Recycle Bin and what it never moves, with the bin unavailable, and the
player's answer on a console of its own.

Wine's Recycle Bin is the desktop trash in $XDG_DATA_HOME/Trash: an item
goes to Trash/files, with a Trash/info/<item>.trashinfo whose Path= is its
original Unix path, URL-encoded. Every case gives its Wine processes an
XDG_DATA_HOME of its own and reads from there exactly where each entry went.
"""

import os
import re
import shutil
import tempfile
import unittest
import urllib.parse
from unittest import mock

from entries import make_dir_link, make_file, make_folder, rewrite
from installation import Installation, wine_path
from launcher_case import LauncherTestCase
from report import parse_report
from test_diagnostic import PROMPT, REPAIR_QUESTION, Console, in_user_data
from user_data import remove_user_data, user_data_dir

MOVED = "movido para a Lixeira."
LEFT = "ficou onde estava: "
BIN_REFUSED = LEFT + "a Lixeira não pôde recebê-lo, e nada foi apagado. Se não precisar mais dele, apague-o à mão."
CHANGED = LEFT + "mudou desde o relatório ("
HOLDS_LINK = LEFT + "há um link dentro desta pasta ("
UNSAFE_PATH = LEFT + "o Windows leria este caminho como outros itens (ele tem * ou ?, ou não é completo)."
NOTHING_REPAIRABLE = "Nenhum dos problemas acima pode ser resolvido movendo um item para a Lixeira"
RECHECK = "\r\nA instalação verificada de novo, depois da reparação:\r\n\r\n"
FIRST_VERDICT = re.compile(r"\r\nResultado: [^\r\n]*\r\n")


def state(*paths):
    """Every entry at and below the paths as the file system holds it: a
    link as its target (never followed), a file as its bytes, a folder as
    itself."""
    found = {}

    def note(path):
        if os.path.islink(path):
            found[path] = ("link", os.readlink(path))
        elif os.path.isdir(path):
            found[path] = ("folder",)
            for name in sorted(os.listdir(path)):
                note(os.path.join(path, name))
        elif os.path.exists(path):
            with open(path, "rb") as file:
                found[path] = ("file", file.read())

    for path in paths:
        note(path)
    return found


def relative_state(path):
    """The state of one entry, its paths relative to it, to compare it with its copy in the bin."""
    return {os.path.relpath(p, path): what for p, what in state(path).items()}


class Trash:
    """A desktop trash: $XDG_DATA_HOME/Trash."""

    def __init__(self, xdg_data_home):
        self.path = os.path.join(xdg_data_home, "Trash")

    def items(self):
        """The original path of each item, resolved -> the item in Trash/files."""
        items = {}
        info = os.path.join(self.path, "info")
        for name in sorted(os.listdir(info)) if os.path.isdir(info) else []:
            with open(os.path.join(info, name), encoding="utf-8") as file:
                lines = file.read().splitlines()
            assert lines[0] == "[Trash Info]", lines
            original = next(line[len("Path="):] for line in lines if line.startswith("Path="))
            original = os.path.realpath(urllib.parse.unquote(original))
            assert original not in items, f"{original} is in the bin twice"
            items[original] = os.path.join(self.path, "files", name[:-len(".trashinfo")])
        return items


def moves_in(text):
    """Each entry a list of "  - <entry>: <what became of it>" lines names -> what became of it."""
    return dict(line[len("  - "):].split(": ", 1) for line in text.split("\r\n") if line.startswith("  - "))


class Output:
    """What the diagnostic wrote under --reparar: its report, a line for
    each entry it was to move, and the report of the checks run again."""

    def __init__(self, text):
        end = FIRST_VERDICT.search(text).end()
        self.report = parse_report(text[:end])
        rest, _, recheck = text[end:].partition(RECHECK)
        self.moves = moves_in(rest)
        self.rest = rest
        self.recheck = parse_report(recheck) if recheck else None


def move_lines(console_text):
    """The lines that say what became of each entry, from what a console showed."""
    rest = FIRST_VERDICT.split(console_text, 1)[1].partition(RECHECK)[0]
    return moves_in(rest.rpartition(REPAIR_QUESTION)[2])


class RepairTestCase(LauncherTestCase):
    def setUp(self):
        self.addCleanup(remove_user_data)
        self.installation = Installation()
        self.addCleanup(self.installation.remove)

    def own_trash(self, xdg_data_home=None):
        """Gives every Wine process this case starts an XDG_DATA_HOME of its
        own (a fresh folder, or the path given); returns its trash."""
        if xdg_data_home is None:
            xdg_data_home = tempfile.mkdtemp(prefix="vornaxel-trash-")
            self.addCleanup(shutil.rmtree, xdg_data_home, True)
        self.enterContext(mock.patch.dict(os.environ, XDG_DATA_HOME=xdg_data_home))
        return Trash(xdg_data_home)

    def watched(self, *extra):
        """The state of the installation, the user data and the `extra` paths."""
        return state(self.installation.path, user_data_dir(), *extra)

    def assertMovedWhole(self, trash, before, moved):
        """Each of `moved` is gone from its place and sits in the bin, once,
        with its original path and everything it held byte for byte; the bin
        holds nothing else."""
        items = trash.items()
        for path in moved:
            self.assertFalse(os.path.lexists(path), f"{path} is still in its place")
            copy = items.get(os.path.realpath(path))
            self.assertIsNotNone(copy, f"{path} is not in the bin: {items}")
            wanted = {os.path.relpath(p, path): what for p, what in before.items()
                      if p == path or p.startswith(path + os.sep)}
            self.assertEqual(relative_state(copy), wanted, f"{path} in the bin")
        self.assertEqual(sorted(items), sorted(os.path.realpath(p) for p in moved), "the bin holds something else")

    def assertUntouched(self, before, moved, now):
        """Everything watched but the moved entries is now as it was, byte for byte."""
        kept = {p: what for p, what in before.items() if not any(p == m or p.startswith(m + os.sep) for m in moved)}
        self.assertEqual(now, kept)


class WhatMoves(RepairTestCase):
    def test_each_repairable_kind_moves_with_all_it_holds_and_the_launcher_then_starts(self):
        i = self.installation
        make_file(i.entry("init.lua"), b"print('ola')\n")
        make_folder(i.entry("modules", "game"), "init.lua", "game.otmod")
        make_file(i.entry("modules", "game", "ui", "janela.otui"), b"Janela < MainWindow\n")
        make_folder(i.entry("mods"))
        make_file(i.entry("dxgi.dll"), b"MZ\x90\x00overlay")
        make_file(i.entry("reshade.dll", "shaders", "a.fx"), b"float4 main() {}\n")
        make_file(in_user_data("scripts", "auto", "deep", "pack.ZIP"), b"PK\x03\x04" + bytes(range(256)))
        make_file(in_user_data("bot.lua"), b"-- bot\n")
        make_file(in_user_data("config.otml"), b"ok\n")
        moved = [i.entry("init.lua"), i.entry("modules"), i.entry("mods"), i.entry("dxgi.dll"), i.entry("reshade.dll"),
                 in_user_data("bot.lua"), in_user_data("scripts", "auto", "deep", "pack.ZIP")]
        trash = self.own_trash()
        before = self.watched()

        diagnosis = i.diagnose("--reparar")
        self.assertEqual(diagnosis.exit_code, 0, str(diagnosis))
        output = Output(diagnosis.report)
        self.assertEqual(len(output.report.findings()), 7, str(diagnosis))
        self.assertEqual(output.moves, {wine_path(path): MOVED for path in moved}, str(diagnosis))
        self.assertTrue(output.recheck.would_start, str(diagnosis))
        self.assertMovedWhole(trash, before, moved)
        self.assertUntouched(before, moved, self.watched())
        self.assertStarts(i.run(), i, "dx")

    def test_only_what_can_be_repaired_moves(self):
        def mixed(i, outside):
            """A changed release file, a directory link in the user data, a loose init.lua."""
            rewrite(i.entry("data.zip"), lambda data: data + b"alterado")
            make_folder(outside, "a.lua", "b.txt")
            make_dir_link(in_user_data("cache"), outside)
            make_file(i.entry("init.lua"), b"print('ola')\n")
            return [i.entry("init.lua")], {wine_path(i.entry("init.lua")): MOVED}

        def link_inside_and_wildcard(i, outside):
            """A loose folder with a link deep inside, a script whose name holds
            a wildcard beside a folder it would match, and a script that moves."""
            make_folder(outside, "a.lua")
            make_folder(i.entry("modules", "game"), "init.lua")
            make_dir_link(i.entry("modules", "game", "atalho"), outside)
            make_file(in_user_data("q?.lua"), b"q")
            make_folder(in_user_data("qx.lua"), "leia.txt")
            make_file(in_user_data("bot.lua"), b"-- bot\n")
            return [in_user_data("bot.lua")], {wine_path(i.entry("modules")): HOLDS_LINK,
                                              wine_path(in_user_data("q?.lua")): UNSAFE_PATH,
                                              wine_path(in_user_data("bot.lua")): MOVED}

        def links_only(i, outside):
            """A loose entry and a DLL that are directory links."""
            make_folder(outside, "a.lua")
            make_dir_link(i.entry("layouts"), outside)
            make_dir_link(i.entry("overlay.dll"), outside)
            return [], {}

        for make in (mixed, link_inside_and_wildcard, links_only):
            with self.subTest(make.__doc__), Installation() as i:
                self.installation = i
                trash = self.own_trash()
                outside = os.path.join(i.root, "fora")
                try:
                    moved, lines = make(i, outside)
                    before = self.watched(outside)
                    diagnosis = i.diagnose("--reparar")
                finally:
                    after = self.watched(outside)
                    remove_user_data()
                self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
                output = Output(diagnosis.report)
                self.assertEqual({path: line[:len(lines.get(path, ""))] for path, line in output.moves.items()}, lines,
                                 str(diagnosis))
                if lines:
                    self.assertEqual(len(output.recheck.findings()), len(output.report.findings()) - len(moved))
                else:
                    self.assertIn(NOTHING_REPAIRABLE, output.rest, str(diagnosis))
                    self.assertIsNone(output.recheck)
                self.assertMovedWhole(trash, before, moved)
                self.assertUntouched(before, moved, after)

    def test_with_the_bin_unavailable_nothing_is_lost(self):
        i = self.installation
        make_file(i.entry("init.lua"), b"print('ola')\n")
        make_folder(i.entry("modules", "game"), "init.lua")
        make_file(i.entry("dxgi.dll"), b"MZ")
        make_file(in_user_data("a", "b", "bot.lua"), b"-- bot\n")
        # No trash can be made below a regular file: the shell can only
        # delete for good, and it must ask first. No one can answer.
        blocker = os.path.join(i.root, "arquivo")
        make_file(blocker, b"x")
        self.own_trash(os.path.join(blocker, "dados"))
        before = self.watched()
        diagnosis = i.diagnose("--reparar")
        self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
        output = Output(diagnosis.report)
        entries = [i.entry("init.lua"), i.entry("modules"), i.entry("dxgi.dll"), in_user_data("a", "b", "bot.lua")]
        self.assertEqual(output.moves, {wine_path(path): BIN_REFUSED for path in entries}, str(diagnosis))
        self.assertEqual(output.recheck.findings(), output.report.findings())
        self.assertEqual(self.watched(), before)


class Consent(RepairTestCase):
    def setUp(self):
        super().setUp()
        i = self.installation
        make_file(i.entry("init.lua"), b"print('ola')\n")
        make_folder(i.entry("modules", "game"), "init.lua")
        make_file(in_user_data("bot.lua"), b"-- bot\n")
        self.entries = [i.entry("init.lua"), i.entry("modules"), in_user_data("bot.lua")]

    def console(self):
        console = Console(self.installation.diagnostic, self.installation.root, with_input=True)
        self.addCleanup(console.close)
        return console

    def answered(self, keys, at_the_question=None):
        """A run on a console of its own, answered with `keys`; returns what it
        showed and its exit code. `at_the_question` runs while the question waits."""
        console = self.console()
        console.read_until(REPAIR_QUESTION)
        self.assertIn(REPAIR_QUESTION, console.text())
        if at_the_question:
            at_the_question()
        console.answer(keys)
        console.read_until(PROMPT)
        console.answer(b"\r")
        exit_code = console.wait()
        return console.text(), exit_code

    def test_only_s_moves_anything(self):
        for keys, moves in ((b"S\r", True), (b"\r", False), (b"n\r", False)):
            with self.subTest(answer=keys):
                trash = self.own_trash()
                before = self.watched()
                shown, exit_code = self.answered(keys)
                self.assertIn("O diagnóstico pode mover para a Lixeira 3 itens que o launcher não aceita:", shown)
                if moves:
                    self.assertEqual(exit_code, 0, shown)
                    self.assertEqual(move_lines(shown), {wine_path(path): MOVED for path in self.entries}, shown)
                    self.assertMovedWhole(trash, before, self.entries)
                    for path in self.entries:  # for the next answer
                        os.rename(trash.items()[os.path.realpath(path)], path)
                else:
                    self.assertEqual(exit_code, 1, shown)
                    echoed = keys.decode().rstrip("\r")
                    # The answer shows after the question's space, which the screen
                    # drops from the end of a row.
                    answered = (REPAIR_QUESTION + " " + echoed).rstrip(" ")
                    self.assertIn(answered + "\r\nNada foi movido.\r\n" + PROMPT, shown)
                    self.assertEqual(trash.items(), {})
                self.assertEqual(self.watched(), before)

    def test_an_entry_changed_while_the_question_waits_is_left(self):
        i = self.installation
        make_file(i.entry("dxgi.dll"), b"MZ")
        outside = os.path.join(i.root, "pasta real")
        trash = self.own_trash()
        swapped = {}

        def swap():
            # The folder goes elsewhere and a link to it takes its place; a
            # file becomes a folder.
            os.rename(i.entry("modules"), outside)
            make_dir_link(i.entry("modules"), outside)
            os.unlink(i.entry("dxgi.dll"))
            make_folder(i.entry("dxgi.dll"), "x")
            swapped.update(self.watched(outside))

        shown, exit_code = self.answered(b"S\r", at_the_question=swap)
        self.assertEqual(exit_code, 1, shown)
        self.assertEqual({path: line[:len(CHANGED)] for path, line in move_lines(shown).items()},
                         {wine_path(i.entry("init.lua")): MOVED[:len(CHANGED)],
                          wine_path(i.entry("modules")): CHANGED, wine_path(i.entry("dxgi.dll")): CHANGED,
                          wine_path(in_user_data("bot.lua")): MOVED[:len(CHANGED)]}, shown)
        moved = [i.entry("init.lua"), in_user_data("bot.lua")]
        self.assertMovedWhole(trash, swapped, moved)
        self.assertUntouched(swapped, moved, self.watched(outside))
        self.assertEqual(os.readlink(i.entry("modules")), outside)

    def test_redirected_or_from_a_prompt_nothing_is_asked_or_moved(self):
        trash = self.own_trash()
        before = self.watched()
        with self.subTest("redirected"):
            diagnosis = self.installation.diagnose()
            self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
            report = parse_report(diagnosis.report)  # nothing after the verdict
            self.assertEqual(len(report.findings()), 3)
        with self.subTest("from a prompt on the console"):
            prompt = Console("cmd", self.installation.path, with_input=True)
            self.addCleanup(prompt.close)
            at_the_prompt = wine_path(self.installation.path) + ">"
            prompt.read_until(at_the_prompt)
            prompt.answer(b'"Vornaxel RPG - Diagnostico.com"\r')
            prompt.read_until("(3 problemas).\r\n\r\n" + at_the_prompt)
            prompt.answer(b"exit\r")
            prompt.wait()
            shown = prompt.text()
            self.assertIn("\r\nResultado: o launcher recusaria esta instalação (3 problemas).\r\n", shown)
            self.assertNotIn("Lixeira", shown)
        self.assertEqual(self.watched(), before)
        self.assertEqual(trash.items(), {})
        self.assertFalse(os.path.exists(trash.path), "nothing made a trash")


if __name__ == "__main__":
    unittest.main()

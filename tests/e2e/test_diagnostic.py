"""The diagnostic, end to end under Wine: its whole report on installations
with several problems at once, the folders it is given, its bad arguments,
and its output on a console and in a file. Each report is also checked
against the launcher's verdict on the same installation."""

import fcntl
import hashlib
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import termios
import time
import unittest

from console_screen import Screen
from entries import make_dir_link, make_file, make_folder, rewrite
from installation import (DIAGNOSTIC_NAME, LAUNCHER_NAME, LAUNCHER_TIMEOUT_S, PROTECTED_FILES, WINDOW_NAME,
                          Installation, environment, map_free_drive, wait_or_kill, wine_environment, wine_path)
from launcher_case import LauncherTestCase
from report import MISSING, NO_SERVER, SERVER, parse_report
from user_data import remove_user_data, user_data_dir

DIGEST_DIFFERS = "o conteúdo não é o do cliente oficial (SHA-256 esperado {}, encontrado {})"
LINK = "é um link (link simbólico, junção ou outro ponto de nova análise); o launcher não aceita links"
FOLDER_IN_PLACE = "é uma pasta, mas aqui deve estar um arquivo"
LOOSE = "entrada avulsa que só um cliente modificado tem"
FOREIGN_DLL = "DLL que não faz parte do cliente"
MATCHES_DLL = "nome que combina com *.dll, o que o launcher não aceita ao lado do cliente"
FORBIDDEN_TYPE = "arquivo de um tipo que os dados do usuário não podem ter ({})"
PROMPT = "\r\nPressione Enter para fechar."
# The console shows no blank at the end of a line.
REPAIR_QUESTION = "Digite S e Enter para mover, ou só Enter para não mover nada:"


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.file_digest(file, "sha256").hexdigest()


def in_user_data(*names):
    return os.path.join(user_data_dir(), *names)


def line(path, reason):
    return f"{wine_path(path)}: {reason}"


# Each change makes one installation and returns the folder the programs run
# from (None: the installation folder) and the finding lines it must give,
# by group; groups 4 and 5 in any order (the order of the listings).
def clean(i):
    return None, {}


def five_problems(i):
    rewrite(i.entry("data.zip"), lambda data: data + b"alterado")
    os.unlink(i.entry("LICENSE"))
    make_file(i.entry("init.lua"), b"print('ola')\n")
    make_file(i.entry("dxgi.dll"), b"MZ")
    make_file(in_user_data("scripts", "antigos", "bot.lua"))
    release_digest = sha256(os.path.join(environment("VORNAXEL_RELEASE_DIR"), "data.zip"))
    return None, {
        2: [line(i.entry("data.zip"), DIGEST_DIFFERS.format(release_digest, sha256(i.entry("data.zip")))),
            line(i.entry("LICENSE"), MISSING)],
        3: [line(i.entry("init.lua"), LOOSE)],
        4: [line(i.entry("dxgi.dll"), FOREIGN_DLL)],
        5: [line(in_user_data("scripts", "antigos", "bot.lua"), FORBIDDEN_TYPE.format(".lua"))],
    }


def every_loose_name_and_more(i):
    os.unlink(i.entry("Vornaxel.ico"))
    make_folder(i.entry("Vornaxel.ico"), "x")
    make_file(i.entry("init.lua"))
    make_folder(i.entry("modules"), "init.lua")
    make_file(i.entry("data"))
    make_dir_link(i.entry("layouts"), i.root)
    make_folder(i.entry("mods"))
    make_file(i.entry("dxgi.dll"))
    make_file(i.entry("D3D9.DLL"))
    make_file(i.entry("d3d9.dll_"))  # listed for "*.dll" all the same
    make_dir_link(in_user_data("cache"), i.root)
    make_file(in_user_data("interface", "Janela.OTUI"))
    return None, {
        2: [line(i.entry("Vornaxel.ico"), FOLDER_IN_PLACE)],
        3: [line(i.entry(name), LOOSE) for name in ("init.lua", "modules", "data", "layouts", "mods")],
        4: [line(i.entry("dxgi.dll"), FOREIGN_DLL), line(i.entry("D3D9.DLL"), FOREIGN_DLL),
            line(i.entry("d3d9.dll_"), MATCHES_DLL)],
        5: [line(in_user_data("cache"), LINK), line(in_user_data("interface", "Janela.OTUI"),
                                                      FORBIDDEN_TYPE.format(".otui"))],
    }


def folder_through_a_link(i):
    link = os.path.join(i.root, "Atalho da Instalação")
    make_dir_link(link, i.path)
    return link, {1: [line(link, LINK)]}


def copied_into_downloads(i):
    downloads = os.path.join(i.root, "Downloads")
    make_folder(downloads)
    for program in (DIAGNOSTIC_NAME, LAUNCHER_NAME):
        shutil.copyfile(i.entry(program), os.path.join(downloads, program))
    return downloads, {2: [line(os.path.join(downloads, name), MISSING) for name in PROTECTED_FILES]}


class Reports(LauncherTestCase):
    def test_reports_name_every_finding_under_its_check(self):
        rows = [
            ("a clean installation", clean, {}),
            ("a changed data.zip, no LICENSE, a loose init.lua, a foreign dxgi.dll, a bot.lua deep in the user data",
             five_problems,
             {2: ["Reinstale o cliente oficial do Vornaxel."], 3: ["Apague", "init.lua"], 4: ["Apague", "dxgi.dll"],
              5: ["Apague", "Reinstalar o cliente nunca limpa"]}),
            ("every loose name, three names that match *.dll, a folder for a file, a link and a layout in the user data",
             every_loose_name_and_more,
             {3: ["init.lua, modules, data, layouts, mods"], 4: ["dxgi.dll", "D3D9.DLL", "assim (d3d9.dll_) não"]}),
            ("the installation folder reached through a link", folder_through_a_link, {1: ["link"]}),
            # The report says once, at its top, how to reach an installation.
            ("the diagnostic copied into another folder", copied_into_downloads, {2: ["Reinstale"]}),
        ]
        for description, change, advice in rows:
            with self.subTest(description), Installation() as installation:
                try:
                    folder, expected = change(installation)
                    folder = folder or installation.path
                    diagnosis = installation.diagnose(diagnostic=os.path.join(folder, DIAGNOSTIC_NAME))
                    launcher = installation.run("--verificar", "--silencioso",
                                                launcher=os.path.join(folder, LAUNCHER_NAME))
                finally:
                    remove_user_data()
                count = sum(map(len, expected.values()))
                refused = 1 if count else 0
                self.assertEqual((diagnosis.exit_code, launcher.exit_code), (refused, refused),
                                 f"{diagnosis}\n{launcher}")
                report = parse_report(diagnosis.report)
                self.assertEqual(report.install_dir, wine_path(folder))
                self.assertEqual(report.user_data_dir, wine_path(user_data_dir()))
                # The shipped build of the suite has no release URL and no name.
                self.assertEqual((report.server, report.release_name), (NO_SERVER, None))
                for number in range(1, 6):
                    lines, wanted = report.lines(number), expected.get(number, [])
                    if number >= 4:
                        lines, wanted = sorted(lines), sorted(wanted)
                    self.assertEqual(lines, wanted, f"group {number}; {diagnosis}")
                    for fragment in advice.get(number, []):
                        self.assertIn(fragment, report.groups[number - 1].advice, f"group {number}")
                self.assertEqual(report.would_start, count == 0)
                self.assertEqual(report.not_an_installation, change is copied_into_downloads)
                # Each row makes the user data only to put something wrong in it.
                self.assertEqual(report.user_data_absent, 5 not in expected)

    def test_a_file_another_program_holds_open(self):
        # Wine's cmd holds the file open for appending, writing nothing,
        # until its "set /p" reads a line.
        with Installation() as installation:
            path = installation.entry("data.zip")
            holder = subprocess.Popen(["wine", "cmd", "/c", "set /p x=>>data.zip"], cwd=installation.path,
                                      env=wine_environment(), stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_until_held_open(path)
                diagnosis = installation.diagnose()
                launcher = installation.run("--verificar", "--silencioso")
            finally:
                holder.communicate(b"\r\n", timeout=LAUNCHER_TIMEOUT_S)
            self.assertEqual((diagnosis.exit_code, launcher.exit_code), (1, 1), f"{diagnosis}\n{launcher}")
            report = parse_report(diagnosis.report)
            self.assertEqual(len(report.findings()), 1, str(diagnosis))
            self.assertRegex(report.lines(2)[0],
                             re.escape(line(path, "não pode ser aberto ou lido (")) + r".+; erro 32\)$")
            self.assertIn("Feche os programas", report.groups[1].advice)
            with self.subTest("the same file, let go"):
                self.assertEqual(installation.diagnose().exit_code, 0)


def wait_until_held_open(path, timeout=LAUNCHER_TIMEOUT_S):
    """Until a process holds the file open; only Wine holds it here."""
    path = os.path.realpath(path)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                fds = os.listdir(f"/proc/{pid}/fd")
                if any(os.readlink(f"/proc/{pid}/fd/{fd}") == path for fd in fds):
                    return
            except OSError:
                continue
        time.sleep(0.05)
    raise AssertionError(f"nothing opened {path} within {timeout} s")


class Arguments(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.installation = Installation()
        cls.addClassCleanup(cls.installation.remove)
        make_file(cls.installation.entry("init.lua"))
        cls.data = os.path.join(cls.installation.root, "dados")
        make_file(os.path.join(cls.data, "x.lua"))
        cls.license = cls.installation.entry("LICENSE")
        cls.absent = os.path.join(cls.installation.root, "não existe")

    def setUp(self):
        self.addCleanup(remove_user_data)
        make_file(in_user_data("y.lua"))

    def diagnose(self, *args, cwd=None):
        """The built diagnostic, outside any installation."""
        return self.installation.diagnose(*args, diagnostic=environment("VORNAXEL_DIAGNOSTIC"), cwd=cwd)

    def test_folders_given_in_either_order_as_full_or_relative_paths(self):
        i = self.installation
        default_data = (wine_path(user_data_dir()), in_user_data("y.lua"))
        given_data = (wine_path(self.data), os.path.join(self.data, "x.lua"))
        rows = [
            ("the installation folder", [wine_path(i.path)], None, default_data),
            ("with a trailing backslash", [wine_path(i.path) + "\\"], None, default_data),
            ("relative to the working folder", ["Jogos Vornaxel\\Instalação"], i.root, default_data),
            ("--dados first", ["--dados", wine_path(self.data), wine_path(i.path)], None, given_data),
            ("--dados last, relative", ["Jogos Vornaxel/Instalação/", "--dados", "dados"], i.root, given_data),
            # Wine reads a rooted path with forward slashes as a Unix path.
            ("rooted, with forward slashes", [i.path, "--dados", self.data + "/"], None, given_data),
        ]
        for description, args, cwd, (data_header, data_finding) in rows:
            with self.subTest(description, args=args):
                diagnosis = self.diagnose(*args, cwd=cwd)
                self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
                report = parse_report(diagnosis.report)
                self.assertEqual((report.install_dir, report.user_data_dir), (wine_path(i.path), data_header))
                self.assertEqual([path for path, _ in report.findings()],
                                 [wine_path(i.entry("init.lua")), wine_path(data_finding)], str(diagnosis))

    def test_a_drive_root_in_any_form_gets_the_verdict_of_its_plain_form(self):
        # The installation and the user data, each the root of a drive of its own.
        install_drive, unmap = map_free_drive(self.installation.path)
        self.addCleanup(unmap)
        data_drive, unmap = map_free_drive(self.data)
        self.addCleanup(unmap)
        for form in ("{}:\\", "\\\\?\\{}:\\", "\\\\.\\{}:\\"):
            install, data = form.format(install_drive), form.format(data_drive)
            with self.subTest(install=install, data=data):
                diagnosis = self.diagnose(install, "--dados", data)
                self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
                report = parse_report(diagnosis.report)
                self.assertEqual((report.install_dir, report.user_data_dir), (install, data))
                self.assertEqual([path for path, _ in report.findings()], [install + "init.lua", data + "x.lua"],
                                 str(diagnosis))

    def test_bad_arguments_exit_with_2_and_the_usage_text(self):
        i = self.installation
        swallowed = ("Uma barra invertida logo antes das aspas que fecham a pasta (\\\") faz o Windows ler essas "
                     "aspas como parte da pasta e juntar a ela o resto da linha de comando.")
        rows = [
            ("an unknown option", ["--ajuda"], "Argumento desconhecido: --ajuda"),
            ("--reparar with an unknown option", ["--reparar", "--ajuda"], "Argumento desconhecido: --ajuda"),
            ("a Windows-style option", ["/?"], "Argumento desconhecido: /?"),
            ("--dados without a folder", [wine_path(i.path), "--dados"], "Falta a pasta depois de --dados."),
            ("--dados twice", ["--dados", wine_path(self.data), "--dados", wine_path(self.data)],
             "--dados foi dado mais de uma vez."),
            ("two installation folders", [wine_path(i.path), wine_path(self.data)],
             f"Só uma pasta da instalação pode ser dada: {wine_path(self.data)}"),
            ("a folder that does not exist", [wine_path(self.absent)], f"A pasta não existe: {wine_path(self.absent)}"),
            ("a --dados folder that does not exist", ["--dados", wine_path(self.absent)],
             f"A pasta não existe: {wine_path(self.absent)}"),
            ("a file as the installation folder", [wine_path(self.license)],
             f"Não é uma pasta: {wine_path(self.license)}"),
            ("a file as the --dados folder", [wine_path(i.path), "--dados", wine_path(self.license)],
             f"Não é uma pasta: {wine_path(self.license)}"),
            # What a command line with a backslash before the closing quote hands over.
            ("a folder that ends in a quotation mark", [wine_path(i.path) + '"'],
             (f'A pasta contém aspas: {wine_path(i.path)}"', swallowed,
              f'Escreva a pasta sem a barra invertida no fim, "{wine_path(i.path)}", ou com ela dobrada, '
              f'"{wine_path(i.path)}\\\\".')),
        ]
        for description, args, what_was_wrong in rows:
            with self.subTest(description, args=args):
                diagnosis = self.diagnose(*args)
                self.assertEqual((diagnosis.exit_code, diagnosis.stdout), (2, b""), str(diagnosis))
                usage = diagnosis.stderr.decode("utf-8").split("\r\n")
                lines = what_was_wrong if isinstance(what_was_wrong, tuple) else (what_was_wrong,)
                self.assertEqual(tuple(usage[:len(lines)]), lines, str(diagnosis))
                self.assertTrue(usage[len(lines)].startswith("Uso: "), str(diagnosis))
                self.assertIn(SERVER + NO_SERVER, usage, str(diagnosis))


CONSOLE_COLUMNS = 1000  # wider than any line, so that the console wraps none


class Console:
    """The diagnostic under Wine on a console of its own: a pseudo-terminal
    as its output and error streams, and as its input when `with_input`."""

    def __init__(self, diagnostic, cwd, with_input, columns=CONSOLE_COLUMNS, args=()):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
        self.process = subprocess.Popen(["wine", diagnostic, *args], cwd=cwd, env=wine_environment(),
                                        stdin=slave if with_input else subprocess.DEVNULL, stdout=slave,
                                        stderr=slave, start_new_session=True)
        os.close(slave)
        self.output = b""

    def read_until(self, text, timeout=LAUNCHER_TIMEOUT_S):
        deadline = time.monotonic() + timeout
        while text not in self.text() and time.monotonic() < deadline:
            if not self.read(0.1):
                break
        return self.text()

    def answer(self, keys, timeout=LAUNCHER_TIMEOUT_S):
        """Types `keys` once Wine reads the terminal raw: until then, the
        terminal's own line discipline would turn a carriage return into a
        line feed, which the console does not take for Enter."""
        deadline = time.monotonic() + timeout
        while termios.tcgetattr(self.master)[3] & termios.ICANON:
            if time.monotonic() > deadline:
                raise AssertionError(f"the console was not read within {timeout} s; it showed:\n{self.text()}")
            time.sleep(0.02)
        os.write(self.master, keys)

    def read(self, wait_s):
        """Takes what the console has written; False once it is closed."""
        if select.select([self.master], [], [], wait_s)[0]:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return False
            self.output += data
            return bool(data)
        return self.process.poll() is None

    def text(self):
        """What the console shows, as a terminal draws it."""
        return Screen(self.output.decode("utf-8")).text()

    def wait(self, timeout=LAUNCHER_TIMEOUT_S):
        try:
            exit_code = wait_or_kill(self.process, timeout, "the diagnostic")
        except AssertionError as failure:
            raise AssertionError(f"{failure}; it showed:\n{self.text()}") from None
        while self.read(0.1):
            pass
        return exit_code

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)


class Output(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.installation = Installation()
        cls.addClassCleanup(cls.installation.remove)
        make_file(cls.installation.entry("init.lua"))

    def setUp(self):
        self.addCleanup(remove_user_data)
        # Letters outside every Latin code page, which only wide output shows.
        make_file(in_user_data("Ωμέγα", "Ação.lua"))

    def console(self, with_input):
        console = Console(self.installation.diagnostic, self.installation.root, with_input)
        self.addCleanup(console.close)
        return console

    def test_in_a_file_as_utf8_and_on_a_console_in_wide_characters(self):
        diagnosis = self.installation.diagnose()
        text = diagnosis.stdout.decode("utf-8")  # strictly
        report = parse_report(text)  # every line ends in CRLF
        self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
        for accented in ("Diagnóstico da instalação", "Pasta de dados do usuário", "entrada avulsa que só"):
            self.assertIn(accented, text)
        self.assertEqual(report.lines(5), [line(in_user_data("Ωμέγα", "Ação.lua"), FORBIDDEN_TYPE.format(".lua"))])

        with self.subTest("alone on a console, it offers the repair, then waits for Enter"):
            console = self.console(with_input=True)
            offer = console.read_until(REPAIR_QUESTION)
            self.assertTrue(offer.startswith(text + "\r\nO diagnóstico pode mover para a Lixeira 2 itens"), offer)
            console.answer(b"\r")  # no: nothing moves
            shown = console.read_until(PROMPT)
            self.assertTrue(shown.rstrip("\r\n").endswith(REPAIR_QUESTION + "\r\nNada foi movido.\r\n" + PROMPT),
                            "the console shows the file's text, the offer, then the prompt")
            time.sleep(0.5)
            self.assertIsNone(console.process.poll(), "the diagnostic should wait for Enter")
            os.write(console.master, b"\r")
            # The Enter shows as a new line at once; Wine's process teardown
            # after it was once seen to take over 10 s on a fresh prefix, so
            # this waits as long as any other run may take.
            self.assertEqual(console.wait(), 1)

        with self.subTest("on a console without input, it does not wait"):
            console = self.console(with_input=False)
            self.assertEqual(console.wait(), 1)
            self.assertEqual(console.text(), text)

    def test_the_window_image_sent_to_a_file_or_a_pipe_or_run_from_a_prompt_is_the_text_tool(self):
        window = self.installation.entry(WINDOW_NAME)
        shutil.copyfile(environment("VORNAXEL_WINDOW"), window)
        self.addCleanup(os.remove, window)

        def piped(program, *args):
            result = subprocess.run(["wine", program, *args], cwd=self.installation.root, env=wine_environment(),
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=LAUNCHER_TIMEOUT_S)
            return result.returncode, result.stdout, result.stderr

        # A refused installation with repairable findings, a passed one (a
        # clean installation and an empty user-data folder given), and bad
        # arguments (the usage text on the error stream).
        clean = Installation()
        self.addCleanup(clean.remove)
        os.makedirs(clean.entry("nada aqui"))
        cases = {"refused": (), "passed": (clean.path, "--dados", clean.entry("nada aqui")),
                 "bad arguments": ("--ajuda",)}
        for name, args in cases.items():
            with self.subTest(f"{name}, to a pipe"):
                text_tool = piped(self.installation.diagnostic, *args)
                self.assertEqual(piped(window, *args)[:2], text_tool[:2])
                if name == "bad arguments":
                    self.assertEqual(piped(window, *args)[2][-len(text_tool[2]):], text_tool[2])
            with self.subTest(f"{name}, to a file"):
                text_tool = self.installation.diagnose(*args)
                from_window = self.installation.diagnose(*args, diagnostic=window)
                self.assertEqual((from_window.exit_code, from_window.stdout), (text_tool.exit_code, text_tool.stdout))
        text = self.installation.diagnose().report
        self.assertEqual(piped(window)[0], 1)
        self.assertEqual(piped(window, *cases["passed"])[0], 0)

        with self.subTest("typed at a prompt on the console"):
            verdict = "Resultado: o launcher recusaria esta instalação (2 problemas).\r\n"
            shown = {}
            for program in (DIAGNOSTIC_NAME, WINDOW_NAME):
                prompt = Console("cmd", self.installation.path, with_input=True)
                self.addCleanup(prompt.close)
                at_the_prompt = wine_path(self.installation.path) + ">"
                prompt.read_until(at_the_prompt)
                prompt.answer(f'"{program}" & echo saiu com %errorlevel%\r'.encode())
                prompt.read_until(verdict)
                # The echo's line, and the prompt again after it.
                deadline = time.monotonic() + LAUNCHER_TIMEOUT_S
                while prompt.text().count(at_the_prompt) < 2 and time.monotonic() < deadline:
                    prompt.read(0.1)
                shown[program] = prompt.text()
                prompt.answer(b"exit\r")
                prompt.wait()
            report = text[text.index("Diagnóstico da instalação"):]
            # cmd waits for the text tool and keeps its exit code.
            self.assertIn(report + "saiu com 1", shown[DIAGNOSTIC_NAME])
            self.assertNotIn("Lixeira", shown[DIAGNOSTIC_NAME], "from a prompt nothing is offered")
            # It waits for no program of the GUI subsystem at a prompt (under
            # Wine as on Windows), and the window's image writes the same
            # report to the prompt's console once cmd has gone on.
            self.assertIn(report, shown[WINDOW_NAME])
            self.assertIn("saiu com 0", shown[WINDOW_NAME])
            self.assertNotIn("Lixeira", shown[WINDOW_NAME], "from a prompt nothing is offered")


if __name__ == "__main__":
    unittest.main()

"""The diagnostic's report read back into its parts, its layout checked on
the way: a header of four lines (five with the release's name), the note of a folder that holds none of the
release files exactly when it holds none, the five groups in the launcher's
order, each with its findings and what to do, and the verdict. Every line ends
in CRLF."""

import re
from dataclasses import dataclass

from installation import PROTECTED_FILES

TITLE = "Diagnóstico da instalação do Vornaxel RPG"
SERVER = "Servidor dos arquivos do cliente: "
NO_SERVER = "nenhum (este diagnóstico não baixa arquivos do cliente)"
RELEASE_NAME = "Versão do cliente: "
GROUP_TITLES = (
    "Pasta da instalação",
    "Arquivos do cliente",
    "Entradas avulsas na pasta da instalação",
    "DLLs na pasta da instalação",
    "Dados do usuário",
)
WOULD_START = "Resultado: o launcher iniciaria o cliente."
NO_PROBLEM = "nenhum problema."
NOTHING_TO_CHECK = "a pasta não existe; não há nada a verificar."  # the user data only
NOT_AN_INSTALLATION = (
    "Esta pasta não parece ser uma instalação do Vornaxel RPG: nenhum dos arquivos do cliente está nela.",
    "Para verificar uma instalação, copie este programa para a pasta do jogo e rode-o lá, ou dê a pasta do "
    'jogo como argumento: "Vornaxel RPG - Diagnostico.com" "D:\\Jogos\\Vornaxel RPG".',
)
MISSING = "não existe"
GROUP_LINE = re.compile(r"\[(\d)/5\] (.+?): (.+)")
# A Windows path, "\\?\" or "\\.\" in front or not, holds no colon after its drive.
FINDING_LINE = re.compile(r"  - ((?:\\\\[?.]\\)?[A-Za-z]:(?:\\[^:]*)?): (.+)")
ADVICE_PREFIX = "  O que fazer: "


def problems(count):
    return f"{count} problema" if count == 1 else f"{count} problemas"


def verdict_for(count):
    return WOULD_START if count == 0 else f"Resultado: o launcher recusaria esta instalação ({problems(count)})."


@dataclass
class Group:
    title: str
    findings: list  # [(Windows path, reason)]
    advice: str = None


@dataclass
class Report:
    install_dir: str
    user_data_dir: str
    server: str  # where this build restores from, or NO_SERVER
    release_name: str  # None when the build has none
    groups: list
    verdict: str
    not_an_installation: bool  # the note that the folder holds no release file
    user_data_absent: bool

    @property
    def would_start(self):
        return self.verdict == WOULD_START

    def findings(self):
        return [finding for group in self.groups for finding in group.findings]

    def lines(self, number):
        """The finding lines of group `number` (1 to 5), as written."""
        return [f"{path}: {reason}" for path, reason in self.groups[number - 1].findings]


class ReportError(AssertionError):
    pass


def parse_report(text):
    if not text.endswith("\r\n"):
        raise ReportError(f"the report does not end in CRLF:\n{text}")
    lines = text[:-2].split("\r\n")
    bare = [line for line in lines if "\r" in line or "\n" in line]
    if bare:
        raise ReportError(f"lines not ended in CRLF: {bare!r}")
    position = 0

    def take(what):
        nonlocal position
        if position >= len(lines):
            raise ReportError(f"the report ends where {what} belongs:\n{text}")
        position += 1
        return lines[position - 1]

    def expect(condition, what):
        if not condition:
            raise ReportError(f"line {position} is not {what}: {lines[position - 1]!r}\n{text}")

    expect(take("the title") == TITLE, "the title")
    install_dir = take("the installation folder")
    expect(install_dir.startswith("Pasta da instalação: "), "the installation folder")
    user_data_dir = take("the user-data folder")
    expect(user_data_dir.startswith("Pasta de dados do usuário: "), "the user-data folder")
    server = take("the server")
    expect(server.startswith(SERVER) and len(server) > len(SERVER), "the server the release files come from")
    release_name = None
    if lines[position:position + 1] and lines[position].startswith(RELEASE_NAME):
        release_name = take("the release's name")[len(RELEASE_NAME):]
        expect(release_name, "the release's name")
    not_an_installation = lines[position + 1:position + 2] == [NOT_AN_INSTALLATION[0]]
    if not_an_installation:
        expect(take("a blank line") == "", "a blank line")
        for note in NOT_AN_INSTALLATION:
            expect(take("the note") == note, "the note that the folder holds no release file")

    groups = []
    user_data_absent = False
    for number, title in enumerate(GROUP_TITLES, start=1):
        expect(take("a blank line") == "", "a blank line")
        match = GROUP_LINE.fullmatch(take(f"group {number}"))
        expect(match and match[1] == str(number) and match[2] == title, f"group {number}, {title!r}")
        group = Group(title, [])
        groups.append(group)
        if match[3] == NO_PROBLEM:
            continue
        if number == 5 and match[3] == NOTHING_TO_CHECK:
            user_data_absent = True
            continue
        while position < len(lines) and lines[position].startswith("  - "):
            finding = FINDING_LINE.fullmatch(take("a finding"))
            expect(finding, "a finding naming a full Windows path")
            group.findings.append((finding[1], finding[2]))
        expect(match[3] == problems(len(group.findings)), f"followed by {match[3]!r}")
        advice = take("what to do")
        expect(advice.startswith(ADVICE_PREFIX) and len(advice) > len(ADVICE_PREFIX), "what to do")
        group.advice = advice[len(ADVICE_PREFIX):]

    expect(take("a blank line") == "", "a blank line")
    verdict = take("the verdict")
    count = sum(len(group.findings) for group in groups)
    expect(verdict == verdict_for(count), f"the verdict for {count} findings")
    if position != len(lines):
        raise ReportError(f"lines after the verdict: {lines[position:]!r}")
    no_release_file = [reason for _, reason in groups[1].findings].count(MISSING) == len(PROTECTED_FILES)
    if not_an_installation != no_release_file:
        raise ReportError(f"the note that the folder holds no release file is {'' if not_an_installation else 'not '}"
                          f"there, but {'no' if no_release_file else 'some'} release file is missing:\n{text}")
    return Report(install_dir.split(": ", 1)[1], user_data_dir.split(": ", 1)[1], server[len(SERVER):],
                  release_name, groups, verdict, not_an_installation, user_data_absent)

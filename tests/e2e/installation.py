"""Temporary installations of the launcher, run under Wine.

An Installation is a fresh copy of the release files, the launcher and the
diagnostic beside it, as an operator ships them, in a folder whose path holds
a space and a non-ASCII letter. Runs go through `wine`; the stand-in clients
of the release append how they were started to a log file of the run, which a
Run reads back as ClientRecord objects. A ConsoleRun is one finished run of
the diagnostic, or of another console program, with what it wrote.
map_free_drive makes a folder the root of a drive letter of the prefix.

The environment comes from CTest: WINEPREFIX, WINEDEBUG, VORNAXEL_RELEASE_DIR
(the release folder), VORNAXEL_LAUNCHER (the built launcher) and
VORNAXEL_DIAGNOSTIC (the built diagnostic's text tool, the ".com").
"""

import os
import shutil
import string
import subprocess
import tempfile
import time
from dataclasses import dataclass

PROTECTED_FILES = (
    "d3dcompiler_47.dll",
    "data.zip",
    "Vornaxel RPG_dx.exe",
    "Vornaxel RPG_gl.exe",
    "Vornaxel.ico",
    "LEIA-ME.txt",
    "libEGL.dll",
    "libGLESv2.dll",
    "LICENSE",
)
LAUNCHER_NAME = "Vornaxel RPG.exe"
DIAGNOSTIC_NAME = "Vornaxel RPG - Diagnostico.com"  # support's text tool
WINDOW_NAME = "Vornaxel RPG - Diagnostico.exe"  # the diagnostic's window, which a player double-clicks
CLIENT_NAMES = {"dx": "Vornaxel RPG_dx.exe", "gl": "Vornaxel RPG_gl.exe"}

# How long a run waits for a client that should start, and how long it waits
# before it concludes that none was started.
CLIENT_TIMEOUT_S = 15.0
NO_CLIENT_SETTLE_S = 0.5
LAUNCHER_TIMEOUT_S = 60.0


def environment(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set: run the end-to-end tests through ctest")
    return value


def wine_path(unix_path):
    """The path under which Wine shows a Unix path: drive C: is the prefix's
    drive_c, where the per-user data folder lies, and drive Z: the Unix root."""
    path = os.path.abspath(unix_path)
    drive_c = os.path.join(os.path.abspath(environment("WINEPREFIX")), "drive_c")
    if os.path.commonpath([path, drive_c]) == drive_c:
        return "C:\\" + path[len(drive_c) + 1:].replace("/", "\\")
    return "Z:" + path.replace("/", "\\")


def map_free_drive(folder):
    """Maps the last drive letter the prefix does not use to `folder`;
    returns the letter and a function that unmaps it."""
    dosdevices = os.path.join(environment("WINEPREFIX"), "dosdevices")
    for letter in reversed(string.ascii_lowercase[3:25]):  # d: to y:
        link = os.path.join(dosdevices, f"{letter}:")
        if not os.path.lexists(link):
            os.symlink(folder, link)
            return letter.upper(), lambda: os.unlink(link)
    raise RuntimeError("the prefix has no free drive letter")


def wine_environment(**extra):
    """The environment for a Wine process of a test, without an X display.

    Wine decodes Unix file names with the locale's character set; a UTF-8
    locale keeps the non-ASCII letter of the installation path intact.
    """
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env["LC_ALL"] = "C.UTF-8"
    env.update({key: str(value) for key, value in extra.items()})
    return env


def make_fresh_prefix(env):
    """Replaces the test's Wine prefix by a new one, booted with `env`: a test
    whose Wine state must start clean (its own trusted roots, or a desktop
    whose first GUI use has a display) calls it once for its module."""
    prefix = environment("WINEPREFIX")
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-k"], **quiet)
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(prefix)
    subprocess.run(["wineserver", "-p"], **quiet)
    subprocess.run(["wineboot", "-i"], **quiet, check=True, timeout=300)


def remove_prefix():
    """Ends the prefix's Wine processes and removes what make_fresh_prefix made."""
    subprocess.run(["wineserver", "-k"], env=wine_environment(), capture_output=True)
    shutil.rmtree(environment("WINEPREFIX"), ignore_errors=True)


def wait_or_kill(process, timeout, what):
    """The exit code of `process`; killed, an AssertionError naming `what`,
    when it runs longer than `timeout` seconds."""
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise AssertionError(f"{what} did not end within {timeout} s") from None


@dataclass
class ClientRecord:
    """What one started stand-in client wrote about itself."""

    pid: str
    build: str = None
    program: str = None
    command_line: str = None
    working_dir: str = None
    ended: bool = False

    @property
    def complete(self):
        return self.working_dir is not None


def parse_client_log(text):
    records = []
    for line in text.splitlines():
        if line.startswith("started "):
            records.append(ClientRecord(pid=line[len("started "):]))
        elif line.startswith("ended "):
            pid = line[len("ended "):]
            for record in records:
                if record.pid == pid:
                    record.ended = True
        elif "=" in line and records:
            key, _, value = line.partition("=")
            if key in ("build", "program", "command_line", "working_dir"):
                setattr(records[-1], key, value)
    return records


class Run:
    """One finished launcher run: its exit code and the clients it started.

    `installation` is the Installation it ran on and `launcher` the Unix path
    it was started by, None when a command line went to the starter program.
    """

    def __init__(self, description, exit_code, log_path, stderr, installation=None, launcher=None):
        self.description = description
        self.exit_code = exit_code
        self.log_path = log_path
        self.stderr = stderr
        self.installation = installation
        self.launcher = launcher

    def clients(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as log:
                return parse_client_log(log.read())
        except FileNotFoundError:
            return []

    def wait_for_client(self, ended=True, timeout=CLIENT_TIMEOUT_S):
        """The first client's record, once it is complete (and ended, if asked)."""
        deadline = time.monotonic() + timeout
        while True:
            clients = self.clients()
            if clients and clients[0].complete and (clients[0].ended or not ended):
                return clients[0]
            if time.monotonic() > deadline:
                raise AssertionError(f"no client record within {timeout} s; {self}")
            time.sleep(0.02)

    def settle(self):
        """The clients that started within a short moment after the run."""
        time.sleep(NO_CLIENT_SETTLE_S)
        return self.clients()

    def __str__(self):
        text = f"run {self.description}: exit code {self.exit_code}, client records {self.clients()}"
        if self.stderr.strip():
            text += f", Wine's error output:\n{self.stderr.strip()}"
        return text


class LauncherProcess:
    """A launcher started under Wine and not yet waited for."""

    def __init__(self, description, process, log_path, stderr_file, installation=None, launcher=None):
        self.description = description
        self.process = process
        self.log_path = log_path
        self.stderr_file = stderr_file
        self.installation = installation
        self.launcher = launcher

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout=LAUNCHER_TIMEOUT_S):
        try:
            exit_code = wait_or_kill(self.process, timeout, f"run {self.description}: the launcher")
        finally:
            self.stderr_file.seek(0)
            stderr = self.stderr_file.read().decode("utf-8", "replace")
            self.stderr_file.close()
        return Run(self.description, exit_code, self.log_path, stderr, self.installation, self.launcher)


class ConsoleRun:
    """One finished run of a console program, such as the diagnostic: its
    exit code and the bytes it wrote."""

    def __init__(self, description, exit_code, stdout, stderr, took_s):
        self.description = description
        self.exit_code = exit_code
        self.stdout = stdout
        self.stderr = stderr
        self.took_s = took_s

    @property
    def report(self):
        """The diagnostic's report as a player sends it to support: its
        output, decoded strictly as UTF-8."""
        return self.stdout.decode("utf-8")

    def __str__(self):
        text = (f"run {self.description}: exit code {self.exit_code} after {self.took_s:.1f} s, "
                f"output:\n{self.stdout.decode('utf-8', 'replace')}")
        if self.stderr.strip():
            text += f"\nerror output:\n{self.stderr.decode('utf-8', 'replace')}"
        return text


class ConsoleProcess:
    """A console program started under Wine with no input, its output going
    to files, and not yet waited for."""

    def __init__(self, program, *args, cwd="/"):
        self.description = f"{program} {list(args)}"
        # Files, not pipes: Wine's own processes can outlive the run and hold them.
        self.stdout = tempfile.TemporaryFile()
        self.stderr = tempfile.TemporaryFile()
        self.began = time.monotonic()
        self.process = subprocess.Popen(["wine", program, *args], cwd=cwd, env=wine_environment(),
                                        stdin=subprocess.DEVNULL, stdout=self.stdout, stderr=self.stderr)

    def wait(self, timeout=LAUNCHER_TIMEOUT_S):
        try:
            exit_code = wait_or_kill(self.process, timeout, self.description)
        finally:
            took_s = time.monotonic() - self.began
            outputs = []
            for file in (self.stdout, self.stderr):
                file.seek(0)
                outputs.append(file.read())
                file.close()
        return ConsoleRun(self.description, exit_code, *outputs, took_s)


def run_console(program, *args, cwd="/", timeout=LAUNCHER_TIMEOUT_S):
    return ConsoleProcess(program, *args, cwd=cwd).wait(timeout)


class Installation:
    """A complete installation in a temporary folder; a context manager that removes it."""

    def __init__(self):
        release = environment("VORNAXEL_RELEASE_DIR")
        launcher = environment("VORNAXEL_LAUNCHER")
        self.root = tempfile.mkdtemp(prefix="vornaxel-e2e-")
        self.path = os.path.join(self.root, "Jogos Vornaxel", "Instalação")
        os.makedirs(self.path)
        for name in PROTECTED_FILES:
            shutil.copyfile(os.path.join(release, name), os.path.join(self.path, name))
        shutil.copyfile(launcher, os.path.join(self.path, LAUNCHER_NAME))
        shutil.copyfile(environment("VORNAXEL_DIAGNOSTIC"), os.path.join(self.path, DIAGNOSTIC_NAME))
        self.runs = 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()

    def remove(self):
        # A client still running, such as one a faulty run started, may write
        # its log while the folder goes; it is removed again once the client ends.
        deadline = time.monotonic() + CLIENT_TIMEOUT_S
        shutil.rmtree(self.root, ignore_errors=True)
        while os.path.exists(self.root) and time.monotonic() < deadline:
            time.sleep(0.2)
            shutil.rmtree(self.root, ignore_errors=True)

    def entry(self, *names):
        return os.path.join(self.path, *names)

    @property
    def launcher(self):
        return self.entry(LAUNCHER_NAME)

    @property
    def wine_launcher(self):
        return wine_path(self.launcher)

    @property
    def diagnostic(self):
        return self.entry(DIAGNOSTIC_NAME)

    def client_path(self, build):
        return wine_path(self.entry(CLIENT_NAMES[build]))

    def start(self, *args, launcher=None, cwd=None, linger_ms=0, display=None,
              command_line=None, application=None, desktop=None, working_folder=None):
        """Starts the launcher under Wine with the given arguments.

        Wine builds the Windows command line from argv, quoting where needed so
        that the launcher splits it back into the same arguments. For a command
        line that argv cannot express, `command_line` is handed unchanged to
        CreateProcessW by the starter program VORNAXEL_E2E_STARTER, with
        `application` as its application name, on the Windows desktop
        `desktop` and in the Windows folder `working_folder`, where given.
        """
        self.runs += 1
        log_path = os.path.join(self.root, f"client-{self.runs}.log")
        env = wine_environment(VORNAXEL_STUB_LOG=wine_path(log_path), VORNAXEL_STUB_LINGER_MS=linger_ms)
        if display:
            env["DISPLAY"] = display
        exe = launcher or self.launcher
        if command_line is None:
            argv = ["wine", exe, *args]
            description = repr(list(args))
        else:
            argv = ["wine", environment("VORNAXEL_E2E_STARTER")]
            env["VORNAXEL_E2E_COMMAND_LINE"] = command_line
            if application is not None:
                env["VORNAXEL_E2E_APPLICATION"] = application
            if desktop is not None:
                env["VORNAXEL_E2E_DESKTOP"] = desktop
            if working_folder is not None:
                env["VORNAXEL_E2E_DIRECTORY"] = working_folder
            description = f"with the command line {command_line[:300]!r}" + (
                f" and the application name {application!r}" if application is not None else "")
        stderr_file = tempfile.TemporaryFile()
        # Neither the launcher nor anything it starts may hold the test
        # runner's pipes: Wine's own processes can outlive the run.
        process = subprocess.Popen(argv, cwd=cwd or self.root, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=stderr_file)
        return LauncherProcess(description, process, log_path, stderr_file, self,
                               exe if command_line is None else None)

    def run(self, *args, **kwargs):
        return self.start(*args, **kwargs).wait()

    def start_diagnosis(self, *args, diagnostic=None, cwd=None):
        """Starts the diagnostic beside the launcher, or `diagnostic`, with the given arguments."""
        return ConsoleProcess(diagnostic or self.diagnostic, *args, cwd=cwd or self.root)

    def diagnose(self, *args, **kwargs):
        return self.start_diagnosis(*args, **kwargs).wait()

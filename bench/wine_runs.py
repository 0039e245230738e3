"""Running Windows programs under one private Wine prefix, and measuring
their wall time and their peak resident memory."""

import fcntl
import glob
import os
import pty
import shutil
import struct
import subprocess
import termios
import threading
import time

DEVNULL = subprocess.DEVNULL
# The console a program writes to when it runs on one: a terminal of the
# usual height and wide enough for the longest line of a report.
CONSOLE_ROWS = 50
CONSOLE_COLUMNS = 200
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy")


def windows_path(unix_path):
    # Wine maps drive Z: to the Unix root.
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


class WineSession:
    """A private prefix with a persistent wineserver, so that each start of a
    program costs a fraction of a second and no run pays for a server start."""

    def __init__(self, prefix):
        self.prefix = prefix
        # No proxy either: the restore's rows fetch from a loopback server,
        # which a proxy named in the environment would stand between.
        self.env = {k: v for k, v in os.environ.items()
                    if k != "DISPLAY" and k.lower() not in PROXY_VARIABLES}
        self.env.update(WINEPREFIX=prefix, WINEDEBUG="-all")

    def __enter__(self):
        os.makedirs(self.prefix, exist_ok=True)
        # Detached, with nothing of ours open, so that it never holds our pipes.
        subprocess.run(["wineserver", "-p"], env=self.env, stdin=DEVNULL, stdout=DEVNULL,
                       stderr=DEVNULL, start_new_session=True, check=True)
        try:
            subprocess.run(["wineboot", "-i"], env=self.env, stdin=DEVNULL, stdout=DEVNULL,
                           stderr=DEVNULL, check=True)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=DEVNULL, stdout=DEVNULL,
                       stderr=DEVNULL)

    def roaming_folder(self, user):
        return os.path.join(self.prefix, "drive_c", "users", user, "AppData", "Roaming")

    def start(self, program):
        if program.output:
            with open(program.output, "wb") as output:
                return subprocess.Popen(["wine", *program.command], env=self.env, stdin=DEVNULL,
                                        stdout=output, stderr=subprocess.STDOUT)
        if not program.console:
            return subprocess.Popen(["wine", *program.command], env=self.env, stdin=DEVNULL,
                                    stdout=DEVNULL, stderr=DEVNULL)
        # Output and errors on a pseudo-terminal, as on a console of its own
        # (no input, so that nothing waits for a key); Wine draws its console
        # on it. A thread reads what it draws, so that the program never
        # waits for a reader, until every writer has closed it.
        master, slave = pty.openpty()
        try:
            fcntl.ioctl(slave, termios.TIOCSWINSZ,
                        struct.pack("HHHH", CONSOLE_ROWS, CONSOLE_COLUMNS, 0, 0))
            process = subprocess.Popen(["wine", *program.command], env=self.env, stdin=DEVNULL,
                                       stdout=slave, stderr=slave, start_new_session=True)
        except BaseException:
            os.close(master)
            raise
        finally:
            os.close(slave)
        threading.Thread(target=_drain, args=(master,), daemon=True).start()
        return process


def _drain(master):
    try:
        while os.read(master, 65536):
            pass
    except OSError:
        pass  # EIO: the last writer has closed the terminal
    finally:
        os.close(master)


class Program:
    """One Windows program with its arguments, as the benchmark runs it: its
    output discarded, on a console when `console`, or in the file `output`.
    `before` and `after`, when given, are called before each run starts and
    after each run that passed, outside the time measured: to lay out what
    the run works on, and to check and undo what it left."""

    def __init__(self, label, exe, *args, console=False, output=None, before=None, after=None):
        self.label = label
        self.exe = exe
        self.command = [exe, *args]
        self.console = console
        self.output = output
        self.before = before
        self.after = after
        # Wine names the process after the executable; the kernel keeps 15 bytes.
        self.process_name = os.path.basename(exe.replace("\\", "/"))[:15]

    def prepare(self):
        if self.before:
            self.before()


def _check_exit(program, process):
    if process.returncode != 0:
        raise SystemExit(f"{program.label} ended with exit code {process.returncode}; "
                         "the benchmark needs a run that passes")
    if program.after:
        program.after()


def timed_run(session, program):
    """Wall time of one run, from the start of the Unix process to its end."""
    program.prepare()
    started = time.perf_counter()
    process = session.start(program)
    process.wait()
    elapsed = time.perf_counter() - started
    _check_exit(program, process)
    return elapsed


def _read_status(pid):
    fields = {}
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                key, _, value = line.partition(":")
                # Exactly as the kernel writes it after the tab: the name of
                # "Vornaxel RPG - Diagnostico.exe" ends in a space.
                fields[key] = value.rstrip("\n").lstrip("\t")
    except OSError:
        pass
    return fields


def peak_memory_run(session, program, poll_seconds=0.0005):
    """Peak resident memory (VmHWM, KiB) of the Windows program itself.

    The process started here becomes the program: /usr/bin/wine execs the
    loader, which runs the program in the same process. Before those execs
    the process is a copy of this Python interpreter, whose resident pages
    the kernel's per-process peak (wait4, GNU time's %M) keeps across exec,
    so the peak is read from /proc instead, and only while the process bears
    the program's name: VmHWM belongs to the current image and only rises."""
    program.prepare()
    process = session.start(program)
    peak = None
    while process.poll() is None:
        fields = _read_status(process.pid)
        if fields.get("Name") == program.process_name and "VmHWM" in fields:
            peak = int(fields["VmHWM"].split()[0])
        time.sleep(poll_seconds)
    _check_exit(program, process)
    if peak is None:
        raise SystemExit(f"{program.label} ended before its memory could be read")
    return peak


def gnu_time_peak(session, program):
    """GNU time's %M for the same program, as a cross-check: its own small
    fork is the only image before the program's, so its figure is the
    program's peak too. None when GNU time is not installed."""
    gnu_time = shutil.which("time", path="/usr/bin:/bin")
    if not gnu_time:
        return None
    program.prepare()
    # Its report on stdout, GNU time's figure on stderr.
    with open(program.output or os.devnull, "wb") as output:
        result = subprocess.run([gnu_time, "-f", "%M", "wine", *program.command], env=session.env,
                                stdin=DEVNULL, stdout=output, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        return None
    if program.after:
        program.after()
    return int(result.stderr.strip().splitlines()[-1])


def processes_mapping(unix_path):
    """Pids of every process that has this file mapped."""
    pids = []
    for maps in glob.glob("/proc/[0-9]*/maps"):
        try:
            with open(maps) as lines:
                if any(line.rstrip("\n").endswith(unix_path) for line in lines):
                    pids.append(int(maps.split("/")[2]))
        except OSError:
            pass
    return sorted(pids)


def resident_by_file(pid):
    """Resident KiB of a process by mapped file; "" for anonymous memory."""
    resident = {}
    name = ""
    try:
        with open(f"/proc/{pid}/smaps") as smaps:
            for line in smaps:
                fields = line.split()
                if "-" in fields[0] and not fields[0].endswith(":"):
                    name = fields[5] if len(fields) > 5 else ""
                elif fields[0] == "Rss:":
                    resident[name] = resident.get(name, 0) + int(fields[1])
    except OSError:
        pass
    return resident


def inspect_running(session, program, unix_exe, after_seconds):
    """Starts the program and, while it runs, finds every process that maps
    its executable image and reads its resident memory by mapped file.
    Returns (started pid, mapping pids, process name, Unix executable, resident)."""
    program.prepare()
    process = session.start(program)
    time.sleep(after_seconds)
    mapping = processes_mapping(unix_exe)
    name = _read_status(process.pid).get("Name", "?")
    try:
        loader = os.readlink(f"/proc/{process.pid}/exe")
    except OSError:
        loader = "?"
    resident = resident_by_file(process.pid)
    process.wait()
    _check_exit(program, process)
    if name != program.process_name:
        raise SystemExit(f"{program.label} was not running after {after_seconds} s")
    return process.pid, mapping, name, loader, resident


def loaded_modules(session, program):
    """The DLLs that Wine loads for one run of the program, in load order."""
    env = dict(session.env, WINEDEBUG="+loaddll")
    result = subprocess.run(["wine", *program.command], env=env, stdin=DEVNULL, stdout=DEVNULL,
                            stderr=subprocess.PIPE, text=True, errors="replace")
    modules = []
    for line in result.stderr.splitlines():
        if "build_module Loaded L\"" in line:
            path = line.split('L"', 1)[1].split('"', 1)[0]
            name = path.replace("\\\\", "\\").rsplit("\\", 1)[-1].lower()
            if name.endswith(".dll") and name not in modules:
                modules.append(name)
    return modules

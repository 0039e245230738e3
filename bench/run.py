#!/usr/bin/python3
"""Benchmark of the launcher's whole verification against the bare cost of
its work, under Wine. Not part of the test suite.

    taskset -c 12-14 bench/run.py [--build DIR] [--rounds N]

Builds the launcher five times (for a full-size release, for the same
release with a data archive of 1 GiB, of 173 MiB and of 1 MiB, and for a
small one), the diagnostic's two images for the full-size release, a diagnostic that
restores for the releases with the other three archives, and the bare
programs of bench/ into DIR (default /tmp/build-bench), makes the
installations and a user-data tree in a temporary folder with fixed seeds,
runs everything alternately under one private Wine prefix, the restores
against an HTTPS server on localhost whose throwaway root only that prefix
trusts, and the diagnostic's window against its text tool in a prefix of
their own on an Xvfb display, prints a report and removes the temporary
folder, also when it fails or is interrupted. With --window-only, only the
window's rows."""

import argparse
import os
import pwd
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__

from fixtures import (FULL_RELEASE, GiB, LARGE_DATA_ZIP, MiB, RELEASE_NAMES, RESTORE_DATA_ZIP,
                      RESTORE_SMALL_DATA_ZIP, SMALL_RELEASE, TREE_ENTRIES, count_entries,
                      make_grown_release, make_release, make_user_data_tree)
from loopback_https import LoopbackServer, make_certificates
from restore_installation import RestoreInstallation
from window_runs import DisplaySession, WindowCloser
from wine_runs import (CONSOLE_COLUMNS, Program, WineSession, gnu_time_peak, inspect_running,
                       loaded_modules, peak_memory_run, timed_run, windows_path)

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAUNCHER = "Vornaxel RPG.exe"
DIAGNOSTIC = "Vornaxel RPG - Diagnostico.com"  # the text tool
WINDOW = "Vornaxel RPG - Diagnostico.exe"  # the diagnostic's window
# The diagnostic that restores from the address in VORNAXEL_E2E_RELEASE_URL,
# in each build that has it.
RESTORING_DIAGNOSTIC = os.path.join("bench", "restoring", DIAGNOSTIC)
USER_DATA_SUFFIX = ("OTClientV8", "VornaxelOficial")
SEED = 20261218

# Every target compares the launcher with the baseline that does the same
# required work: the two shell calls and, for the walk, hashing its release.
TARGET_HASH_RATIO = 1.05
# The diagnostic with its output on a console, status line and report
# included, against the launcher's --verificar --silencioso on the same
# installation: what a player waits for against what the launcher takes.
TARGET_DIAGNOSTIC_RATIO = 1.05
TARGET_WALK_RATIO = 1.10
TARGET_MEMORY_KIB = 1024
# The cost of each MiB that the larger release adds, launcher against baseline.
TARGET_MARGINAL_SPREAD = 0.05
# The digest streams: the launcher's peak may not follow the release's size.
TARGET_SCALE_MEMORY_KIB = 512
# The diagnostic restoring data.zip with --reparar against the baseline that
# does a restoring run's required work: the download, hashed and written,
# and beside it the checks before and after, and placing the file.
TARGET_RESTORE_RATIO = 1.10
# The download streams: the diagnostic's peak restoring 1 GiB against its
# peak restoring 1 MiB.
TARGET_RESTORE_MEMORY_KIB = 2048
# The diagnostic's window against its text tool on a console, on the same
# installation of the full-size release: the diagnosis in the window may take
# at most this much longer, and the window's peak at most this much more.
TARGET_WINDOW_RATIO = 1.05
TARGET_WINDOW_MEMORY_KIB = 8 * 1024

# A walking run takes a tenth of the time of a hashing run, so its rows run
# this many times the rounds: nine rounds of them span under a second, short
# enough for a burst of load elsewhere on the machine to sway the median.
WALK_ROUNDS_FACTOR = 5
# The diagnostic and the launcher alternate on their own, so that the two
# runs of a pair come close together and neither follows a run over the
# large release, and the hashing rounds keep the programs and the order
# they had. Their rounds are cheap, so they run this many times the rounds.
DIAGNOSTIC_ROUNDS_FACTOR = 3

# Room the temporary folder needs beyond the releases: the Wine prefix, the
# user-data tree and some slack.
SPACE_BEYOND_RELEASES = 1 * GiB


def step(text):
    print(f"... {text}", file=sys.stderr, flush=True)


def checked(command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            **kwargs)
    if result.returncode != 0:
        sys.stderr.write(result.stdout)
        raise SystemExit(f"failed: {' '.join(command)}")
    return result.stdout


def build(build_dir, release_dir, targets):
    """A build of the launcher for exactly this release, and the named targets."""
    checked(["cmake", "--preset", "default", "-B", build_dir,
             f"-DVORNAXEL_RELEASE_DIR={release_dir}", "-DBUILD_TESTING=OFF"], cwd=REPO)
    checked(["cmake", "--build", build_dir, "--target", "launcher", *targets])


def install(build_dir, release_dir, program=LAUNCHER):
    shutil.copy2(os.path.join(build_dir, program), release_dir)
    return os.path.join(release_dir, program)


def machine_description():
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as info:
        mem_gib = int(info.readline().split()[1]) / (1 << 20)
    wine = checked(["wine", "--version"]).strip()
    openssl = checked(["openssl", "version"]).strip()
    usable = sorted(os.sched_getaffinity(0))
    cores = f"{os.cpu_count()} cores" if len(usable) == os.cpu_count() else \
        f"{len(usable)} of its {os.cpu_count()} cores ({core_list(usable)})"
    return (f"{cpu}, {cores}, {mem_gib:.0f} GiB; Linux {os.uname().release}; "
            f"{wine}; {openssl}")


def core_list(cores):
    """The cores in spans, as taskset writes them: 12-14, or 0,2."""
    spans = []
    for core in cores:
        if spans and core == spans[-1][1] + 1:
            spans[-1][1] = core
        else:
            spans.append([core, core])
    return ",".join(f"{a}-{b}" if b > a else f"{a}" for a, b in spans)


def load_average():
    return "/".join(f"{load:.2f}" for load in os.getloadavg())


def release_size(sizes, data_zip):
    return sum(sizes.values()) - sizes["data.zip"] + data_zip


def check_free_space(folder):
    """Stops before anything is written when the folder lacks the room for
    every release, the large one included, and for what the restores write:
    a second copy of each data.zip they fetch."""
    needed = (release_size(FULL_RELEASE, FULL_RELEASE["data.zip"])
              + release_size(FULL_RELEASE, LARGE_DATA_ZIP) + LARGE_DATA_ZIP
              + release_size(FULL_RELEASE, RESTORE_DATA_ZIP) + RESTORE_DATA_ZIP
              + release_size(FULL_RELEASE, RESTORE_SMALL_DATA_ZIP) + RESTORE_SMALL_DATA_ZIP
              + release_size(SMALL_RELEASE, SMALL_RELEASE["data.zip"]) + SPACE_BEYOND_RELEASES)
    free = shutil.disk_usage(folder).free
    if free < needed:
        raise SystemExit(
            f"not enough free space in {folder}: the benchmark needs {needed / GiB:.1f} GiB there "
            f"(its releases, one with a data.zip of {LARGE_DATA_ZIP / GiB:.0f} GiB, what the "
            f"restores write, and a Wine prefix) and {free / GiB:.1f} GiB is free. Make room, or "
            "set TMPDIR to a folder that has it.")


def alternate(session, programs, rounds):
    """One warm-up run of each program, then rounds in which every program
    runs once, the order shifted by one each round. Returns label -> times,
    listed by round, so that runs of one round can be paired."""
    for program in programs:
        timed_run(session, program)
    times = {program.label: [] for program in programs}
    for r in range(rounds):
        for i in range(len(programs)):
            program = programs[(i + r) % len(programs)]
            times[program.label].append(timed_run(session, program))
    return times


def pairwise_ratio(times, over, under):
    return statistics.median(a / b for a, b in zip(times[over], times[under]))


def verdict(met):
    return "met" if met else "MISSED"


def print_times(programs, times):
    for program in programs:
        print(f"    {program.label:<36} {statistics.median(times[program.label]):7.3f} s   "
              f"(min {min(times[program.label]):.3f}, max {max(times[program.label]):.3f})")


def print_ratios(times, launcher, required, bare, target):
    """The verdict against the baseline that does the required work; the bare
    one, which skips it, for context."""
    ratio = pairwise_ratio(times, launcher.label, required.label)
    print(f"    {launcher.label} / {required.label}: {ratio:.3f}   (median of the pairwise "
          f"ratios; target <= {target:.2f}: {verdict(ratio <= target)})")
    if bare:
        old = pairwise_ratio(times, launcher.label, bare.label)
        print(f"    {launcher.label} / {bare.label}: {old:.3f}   (context: the bare program "
              "skips the required work)")
    return ratio <= target


def marginal_costs(times, large, full, added_mib):
    """Seconds per added MiB, one figure a round: the fixed start-up cost
    of a program cancels out of the difference of its two runs."""
    return [(a - b) / added_mib for a, b in zip(times[large.label], times[full.label])]


def print_marginal(times, launcher_pair, baseline_pair, added_mib):
    launcher = marginal_costs(times, *launcher_pair, added_mib)
    baseline = marginal_costs(times, *baseline_pair, added_mib)
    for label, costs in (("launcher", launcher), ("baseline", baseline)):
        cost = statistics.median(costs)
        print(f"    marginal cost, {label:<21} {cost * 1000:6.3f} ms/MiB ({1 / cost:5.0f} MiB/s)   "
              f"(min {min(costs) * 1000:.3f}, max {max(costs) * 1000:.3f})")
    ratio = statistics.median(a / b for a, b in zip(launcher, baseline))
    met = abs(ratio - 1) <= TARGET_MARGINAL_SPREAD
    print(f"    launcher's marginal cost / baseline's: {ratio:.3f}   (median of the pairwise "
          f"ratios; target within {TARGET_MARGINAL_SPREAD:.0%}: {verdict(met)})")
    return met


def memory_figures(session, programs, runs):
    figures = {}
    for program in programs:
        peaks = [peak_memory_run(session, program) for _ in range(runs)]
        figures[program.label] = (statistics.median(peaks), gnu_time_peak(session, program))
    return figures


def print_memory(title, programs, figures):
    """Peaks of each program; the verdict of the first, the launcher, against
    the second, the required-work baseline; the third, bare, for context."""
    launcher, required, bare = programs
    print(f"  {title}")
    for program in programs:
        vmhwm, gnu = figures[program.label]
        cross = f"   (GNU time %M: {gnu / 1024:6.2f} MiB)" if gnu else ""
        print(f"    {program.label:<36} {vmhwm / 1024:6.2f} MiB{cross}")
    above = figures[launcher.label][0] - figures[required.label][0]
    old = figures[launcher.label][0] - figures[bare.label][0]
    print(f"    launcher above {required.label}: {above / 1024:+.2f} MiB   "
          f"(target <= +{TARGET_MEMORY_KIB / 1024:.2f} MiB: {verdict(above <= TARGET_MEMORY_KIB)})")
    print(f"    launcher above {bare.label}: {old / 1024:+.2f} MiB   (context)")
    return above <= TARGET_MEMORY_KIB


def print_scale_memory(large, full, large_baseline, figures):
    for program in (large, large_baseline):
        vmhwm, gnu = figures[program.label]
        cross = f"   (GNU time %M: {gnu / 1024:6.2f} MiB)" if gnu else ""
        print(f"    {program.label:<36} {vmhwm / 1024:6.2f} MiB{cross}")
    growth = figures[large.label][0] - figures[full.label][0]
    met = abs(growth) <= TARGET_SCALE_MEMORY_KIB
    print(f"    {large.label} above the {full.label} at the smaller release: {growth / 1024:+.2f} MiB   "
          f"(target within {TARGET_SCALE_MEMORY_KIB / 1024:.2f} MiB: {verdict(met)})")
    return met


def print_restore_share(times, restoring, checks_alone, bare, file_mib):
    """The diagnostic's run less its checks alone, round by round, against
    the bare download: the restore's own share of the run, as a cross-check
    of the verdict against the baseline (two runs' noise in each figure)."""
    shares = [a - b for a, b in zip(times[restoring.label], times[checks_alone.label])]
    share = statistics.median(shares)
    ratio = statistics.median(s / b for s, b in zip(shares, times[bare.label]))
    bare_time = statistics.median(times[bare.label])
    print(f"    the restore's share, the diagnostic less its checks alone: {share:.3f} s "
          f"({file_mib / share:.0f} MiB/s; the bare download {file_mib / bare_time:.0f} MiB/s)")
    print(f"    the restore's share / {bare.label}: {ratio:.3f}   (median of the pairwise ratios; "
          f"cross-check, within {TARGET_RESTORE_RATIO:.2f}: {'yes' if ratio <= TARGET_RESTORE_RATIO else 'NO'})")


def print_restore_memory(programs, figures):
    """The diagnostic's peaks restoring the smallest and the largest file,
    the verdict on their difference; the runs of the timed rows for context."""
    for i, program in enumerate(programs):
        if i == 2:
            print(f"    the timed rows' programs, at {RESTORE_DATA_ZIP / MiB:.0f} MiB (context):")
        vmhwm, gnu = figures[program.label]
        cross = f"   (GNU time %M: {gnu / 1024:6.2f} MiB)" if gnu else ""
        print(f"    {program.label:<36} {vmhwm / 1024:6.2f} MiB{cross}")
    small, large = programs[:2]
    growth = figures[large.label][0] - figures[small.label][0]
    met = abs(growth) <= TARGET_RESTORE_MEMORY_KIB
    print(f"    {large.label} above {small.label}: {growth / 1024:+.2f} MiB   "
          f"(target within {TARGET_RESTORE_MEMORY_KIB / 1024:.2f} MiB: {verdict(met)})")
    return met


def openssl_reference(files, rounds):
    command = ["openssl", "dgst", "-sha256", *files]
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
    times = []
    for _ in range(rounds):
        started = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def stop_on_signal(signum, frame):
    # Unwinds like Ctrl-C, so that the wineserver is stopped and the
    # temporary folder with the large release is removed.
    raise SystemExit(f"stopped by signal {signal.Signals(signum).name}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="/tmp/build-bench",
                        help="folder for the three builds (default /tmp/build-bench)")
    parser.add_argument("--rounds", type=int, default=9,
                        help="timed runs of each program after the warm-up (at least 5, default 9); "
                        f"the walking rows run {WALK_ROUNDS_FACTOR} times as many")
    parser.add_argument("--memory-runs", type=int, default=3,
                        help="runs of each program for its peak memory (default 3)")
    parser.add_argument("--window-only", action="store_true",
                        help="only the rows of the diagnostic's window against its text tool")
    args = parser.parse_args()
    if args.rounds < 5:
        parser.error("--rounds must be at least 5")

    temp_root = tempfile.gettempdir()
    check_free_space(temp_root)
    step("installing what is missing (tools/install-deps.sh)")
    checked([os.path.join(REPO, "tools", "install-deps.sh")])

    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGHUP, stop_on_signal)
    work = tempfile.mkdtemp(prefix="vornaxel-bench-", dir=temp_root)
    try:
        run_benchmark(args, work)
    except KeyboardInterrupt:
        raise SystemExit("interrupted")
    finally:
        step(f"removing {work}")
        shutil.rmtree(work, ignore_errors=True)


def window_rows(args, work, full_dir, full_build):
    """The diagnostic's window against its text tool on a console, on the
    same installation, in a prefix of their own on an X display."""
    console = Program("text tool on a console", os.path.join(full_dir, DIAGNOSTIC), console=True)
    step("the window: a private prefix on an X display of its own")
    with DisplaySession(os.path.join(work, "window-prefix")) as session:
        closer = WindowCloser(session, os.path.join(full_build, "bench", "bench_window_driver.exe"))
        try:
            window = Program("diagnostic in its window", os.path.join(full_dir, WINDOW),
                             before=closer.arm, after=closer.disarm)
            programs = [console, window]
            rounds = DIAGNOSTIC_ROUNDS_FACTOR * args.rounds
            step(f"the window and the text tool on a console: {rounds} alternated rounds after a warm-up")
            times = alternate(session, programs, rounds)
            step("the window and the text tool: peak memory")
            memory = memory_figures(session, programs, args.memory_runs)
        finally:
            closer.stop()
    return programs, times, memory, load_average()


def print_window_rows(number, full_bytes, rounds, programs, times, memory):
    console, window = programs
    print(f"{number}. The diagnostic's window on the installation of {full_bytes / MiB:.1f} MiB, against "
          "its text tool on a console (as in 1.),")
    print(f"   in a prefix of their own on an Xvfb display, {rounds} alternated rounds: the window opens,"
          " runs the checks, shows")
    print("   the verdict and is closed at once by a helper that watches for it (asking every 10 ms)")
    print_times(programs, times)
    met = [print_ratios(times, window, console, None, TARGET_WINDOW_RATIO)]
    print("  peak resident memory, median of the memory runs (as in 4.):")
    for program in programs:
        vmhwm, gnu = memory[program.label]
        cross = f"   (GNU time %M: {gnu / 1024:6.2f} MiB)" if gnu else ""
        print(f"    {program.label:<36} {vmhwm / 1024:6.2f} MiB{cross}")
    above = memory[window.label][0] - memory[console.label][0]
    met.append(above <= TARGET_WINDOW_MEMORY_KIB)
    print(f"    window above the text tool: {above / 1024:+.2f} MiB   "
          f"(target <= +{TARGET_WINDOW_MEMORY_KIB / 1024:.2f} MiB: {verdict(met[-1])})")
    return met


def run_window_only(args, work):
    full_dir = os.path.join(work, "full-installation")
    full_build = os.path.join(os.path.abspath(args.build), "full")
    step(f"making the full-size release in {work} (seed {SEED})")
    full_bytes = make_release(full_dir, FULL_RELEASE, SEED)
    os.sync()
    step(f"building the diagnostic's two images and the window helper in {args.build}")
    build(full_build, full_dir, ["diagnostic", "diagnostic_window", "bench_window_driver"])
    install(full_build, full_dir, DIAGNOSTIC)
    install(full_build, full_dir, WINDOW)
    machine, before = machine_description(), load_average()
    programs, times, memory, after = window_rows(args, work, full_dir, full_build)
    print()
    print("Vornaxel RPG launcher benchmark: the diagnostic's window only")
    print(f"  machine: {machine}")
    print(f"  load average (1/5/15 min) before and after: {before}, {after}")
    met = print_window_rows(1, full_bytes, DIAGNOSTIC_ROUNDS_FACTOR * args.rounds, programs, times, memory)
    print()
    print(f"targets met: {sum(met)} of {len(met)}")


def run_benchmark(args, work):
    if args.window_only:
        return run_window_only(args, work)
    full_dir = os.path.join(work, "full-installation")
    large_dir = os.path.join(work, "large-installation")
    small_dir = os.path.join(work, "small-installation")
    restore_dir = os.path.join(work, "restore-installation")
    restore_small_dir = os.path.join(work, "restore-small-installation")
    served_dir = os.path.join(work, "served")
    prefix = os.path.join(work, "wineprefix")
    build_root = os.path.abspath(args.build)
    full_build = os.path.join(build_root, "full")
    large_build = os.path.join(build_root, "large")
    small_build = os.path.join(build_root, "small")
    restore_build = os.path.join(build_root, "restore")
    restore_small_build = os.path.join(build_root, "restore-small")
    bench_bin = os.path.join(full_build, "bench")

    step(f"making the releases in {work} (seed {SEED})")
    full_bytes = make_release(full_dir, FULL_RELEASE, SEED)
    large_bytes = make_grown_release(large_dir, full_dir, LARGE_DATA_ZIP, SEED + 2)
    make_release(small_dir, SMALL_RELEASE, SEED + 1)
    restore_bytes = make_grown_release(restore_dir, full_dir, RESTORE_DATA_ZIP, SEED + 3)
    make_grown_release(restore_small_dir, full_dir, RESTORE_SMALL_DATA_ZIP, SEED + 4)
    os.mkdir(served_dir)
    added_mib = (large_bytes - full_bytes) / MiB
    # Written out now, so that no writeback of the releases runs beside the timed runs.
    os.sync()

    step(f"building the launcher for each release, the diagnostic and the bare programs in {args.build}")
    bare = ["bench_bare_hash", "bench_bare_hash_required", "bench_bare_walk",
            "bench_bare_walk_required", "bench_bare_download", "bench_bare_download_required",
            "bench_trust_root"]
    build(full_build, full_dir, ["diagnostic", "diagnostic_window", "bench_window_driver", *bare])
    build(large_build, large_dir, ["bench_diagnostic_restoring"])
    build(small_build, small_dir, [])
    build(restore_build, restore_dir, ["bench_diagnostic_restoring"])
    build(restore_small_build, restore_small_dir, ["bench_diagnostic_restoring"])
    full_launcher = install(full_build, full_dir)
    full_diagnostic = install(full_build, full_dir, DIAGNOSTIC)
    install(full_build, full_dir, WINDOW)
    large_launcher = install(large_build, large_dir)
    small_launcher = install(small_build, small_dir)

    def restore_installation(folder, build_dir):
        return RestoreInstallation(folder, build_dir, os.path.join(build_dir, RESTORING_DIAGNOSTIC),
                                   os.path.join(build_dir, LAUNCHER), served_dir)

    restored = restore_installation(restore_dir, restore_build)
    restored_small = restore_installation(restore_small_dir, restore_small_build)

    def bare_program(label, name, *program_args, **how):
        return Program(label, os.path.join(bench_bin, name + ".exe"), *program_args, **how)

    large_gib = f"{LARGE_DATA_ZIP / GiB:.0f} GiB"
    # One alternation for both sizes, so that each round pairs the runs that
    # the marginal cost subtracts.
    hash_programs = [
        Program("launcher", full_launcher, "--verificar", "--silencioso"),
        bare_program("baseline: CNG hash + shell calls", "bench_bare_hash_required",
                     windows_path(full_dir)),
        bare_program("bare CNG hash", "bench_bare_hash", windows_path(full_dir)),
        Program(f"launcher, data.zip {large_gib}", large_launcher, "--verificar", "--silencioso"),
        bare_program(f"baseline, data.zip {large_gib}", "bench_bare_hash_required",
                     windows_path(large_dir)),
    ]
    launcher, required, bare_hash, large_launcher_run, large_required = hash_programs
    diagnostic_programs = [launcher, Program("diagnostic on a console", full_diagnostic, console=True)]

    user = pwd.getpwuid(os.getuid()).pw_name
    machine = machine_description()
    loads = [load_average()]

    step("starting a persistent wineserver in a private prefix")
    with WineSession(prefix) as session:
        roaming = session.roaming_folder(user)
        if not os.path.isdir(roaming):
            raise SystemExit(f"the prefix has no roaming application-data folder at {roaming}")
        user_data_dir = os.path.join(roaming, *USER_DATA_SUFFIX)
        client_folder = os.path.join(roaming, USER_DATA_SUFFIX[0])
        shutil.rmtree(client_folder, ignore_errors=True)
        if os.path.lexists(client_folder):
            raise SystemExit(f"cannot remove {client_folder}")

        step(f"hashing, both sizes: {args.rounds} alternated rounds after a warm-up")
        hash_times = alternate(session, hash_programs, args.rounds)
        step("hashing: peak memory")
        hash_memory = memory_figures(session, hash_programs, args.memory_runs)
        # The large release's data.zip goes to the server, for the restore's
        # memory runs at the end; the rest of it stays as their installation.
        restored_large = restore_installation(large_dir, large_build)
        os.sync()
        # Read while the files are being hashed, when every library has been loaded.
        midway = 0.4 * statistics.median(hash_times[bare_hash.label])
        identity = inspect_running(session, launcher, full_launcher, midway)
        bare_resident = inspect_running(session, bare_hash, bare_hash.exe, midway)[4]
        modules = {p.label: loaded_modules(session, p) for p in (launcher, required, bare_hash)}
        diagnostic_rounds = DIAGNOSTIC_ROUNDS_FACTOR * args.rounds
        step(f"the diagnostic on a console and the launcher: {diagnostic_rounds} alternated rounds "
             "after a warm-up")
        diagnostic_times = alternate(session, diagnostic_programs, diagnostic_rounds)
        loads.append(load_average())

        step(f"walking: a tree of {TREE_ENTRIES} entries")
        folders, files = make_user_data_tree(user_data_dir)
        if count_entries(user_data_dir) != TREE_ENTRIES:
            raise SystemExit("the user-data tree does not hold the intended number of entries")
        os.sync()
        walk_rounds = WALK_ROUNDS_FACTOR * args.rounds
        windows_user_data = "C:\\users\\" + user + "\\AppData\\Roaming\\" + "\\".join(USER_DATA_SUFFIX)
        walk_programs = [
            Program("launcher", small_launcher, "--verificar", "--silencioso"),
            bare_program("baseline: shell calls, hash, walk", "bench_bare_walk_required",
                         windows_path(small_dir) + "|" + windows_user_data),
            bare_program("bare walk", "bench_bare_walk", windows_user_data),
        ]
        step(f"walking: {walk_rounds} alternated rounds after a warm-up")
        walk_times = alternate(session, walk_programs, walk_rounds)
        step("walking: peak memory")
        walk_memory = memory_figures(session, walk_programs, args.memory_runs)
        modules[walk_programs[1].label] = loaded_modules(session, walk_programs[1])
        modules[walk_programs[2].label] = loaded_modules(session, walk_programs[2])
        # The same runs without the tree: what is left is the start-up and, for
        # the launcher, its other checks; the difference is the walk itself.
        step("walking: the same runs with the user-data folder absent")
        os.rename(client_folder, client_folder + ".aside")
        start_times = alternate(session, walk_programs, walk_rounds)
        loads.append(load_average())

        step("restoring: a throwaway root trusted in the prefix, an HTTPS server on localhost")
        pki_dir = os.path.join(work, "pki")
        os.mkdir(pki_dir)
        root, certificate, key = make_certificates(pki_dir)
        checked(["wine", os.path.join(bench_bin, "bench_trust_root.exe"), windows_path(root)],
                env=session.env, stdin=subprocess.DEVNULL)
        with LoopbackServer(served_dir, certificate, key) as server:
            session.env["VORNAXEL_E2E_RELEASE_URL"] = server.url("{sha256}")
            report = os.path.join(work, "diagnostic-report.txt")

            def restoring(label, installation):
                return Program(label, installation.diagnostic, "--reparar", output=report,
                               before=installation.without_file, after=installation.check_restored)

            def downloading(label, name, installation):
                tail = (server.url(os.path.basename(installation.served)) + "|"
                        + windows_path(installation.path))
                return bare_program(label, name, tail, before=installation.without_file,
                                    after=installation.check_restored)

            restore_programs = [
                restoring("diagnostic --reparar", restored),
                downloading("baseline: checks, download, placing", "bench_bare_download_required",
                            restored),
                downloading("bare download", "bench_bare_download", restored),
                Program("diagnostic, checks alone", restored.diagnostic, "--reparar",
                        output=report, before=restored.with_file, after=restored.check_entries),
            ]
            step(f"restoring: {args.rounds} alternated rounds after a warm-up")
            restore_times = alternate(session, restore_programs, args.rounds)
            loads.append(load_average())
            step("restoring: peak memory")
            restore_memory_programs = [
                restoring(f"diagnostic restoring {RESTORE_SMALL_DATA_ZIP // MiB} MiB", restored_small),
                restoring(f"diagnostic restoring {large_gib}", restored_large),
                *restore_programs[:3],
            ]
            restore_memory = memory_figures(session, restore_memory_programs, args.memory_runs)

    window_programs, window_times, window_memory, window_load = window_rows(args, work, full_dir,
                                                                            full_build)
    loads.append(window_load)

    step("reference: OpenSSL's SHA-256 of the same files")
    openssl_time = openssl_reference([os.path.join(full_dir, n) for n in RELEASE_NAMES], args.rounds)

    met = []
    print()
    print("Vornaxel RPG launcher benchmark")
    print(f"  machine: {machine}")
    print(f"  load average (1/5/15 min) before, after hashing, after walking, after the restore's "
          f"rounds, after the window's: {', '.join(loads)}")
    print(f"  each time is the median of {args.rounds} runs ({walk_rounds} for the walking rows, "
          f"{DIAGNOSTIC_ROUNDS_FACTOR * args.rounds} for the diagnostic's) after one warm-up run, the programs "
          "alternated round by round;")
    print("  wall time from the start of the Unix process to its end, under one persistent "
          "wineserver, page cache warm, no display")
    print("  every verdict is against the baseline that does the launcher's required work; the bare "
          "program, which skips it, is context")
    print()
    print(f"1. Hashing a release of {full_bytes / MiB:.1f} MiB in 9 files "
          "(launcher --verificar --silencioso, user-data folder absent)")
    print_times(hash_programs[:3], hash_times)
    met.append(print_ratios(hash_times, launcher, required, bare_hash, TARGET_HASH_RATIO))
    print("   the diagnostic on the same installation, its output on a console (a pseudo-terminal of")
    print(f"   {CONSOLE_COLUMNS} columns under Wine), status line and report included, against the launcher, in")
    print(f"   {diagnostic_rounds} rounds of their own")
    print_times(diagnostic_programs, diagnostic_times)
    met.append(print_ratios(diagnostic_times, diagnostic_programs[1], launcher, None,
                            TARGET_DIAGNOSTIC_RATIO))
    print()
    print(f"2. Scale: the same release with a data.zip of {large_gib}, {large_bytes / MiB:.1f} MiB "
          f"({added_mib:.0f} MiB added), in the same rounds")
    print_times(hash_programs[3:], hash_times)
    met.append(print_ratios(hash_times, large_launcher_run, large_required, None, TARGET_HASH_RATIO))
    met.append(print_marginal(hash_times, (large_launcher_run, launcher), (large_required, required),
                              added_mib))
    print()
    print(f"3. Walking a user-data tree of {TREE_ENTRIES:,} entries ({folders} folders, {files:,} files), "
          "permitted names only")
    print("   (launcher --verificar --silencioso built for a release of 9 files of 4 KiB, which the "
          "baseline hashes too)")
    print_times(walk_programs, walk_times)
    met.append(print_ratios(walk_times, *walk_programs, TARGET_WALK_RATIO))
    print("    the same runs with the user-data folder absent, and the walk alone (the difference):")
    for program in walk_programs:
        without = statistics.median(start_times[program.label])
        walk = statistics.median(walk_times[program.label]) - without
        print(f"      {program.label:<34} {without:7.3f} s   walk {walk:6.3f} s")
    print()
    pid, mapping, name, loader, launcher_resident = identity
    print(f"4. Peak resident memory, median of {args.memory_runs} runs")
    print("   Method: under Wine the Unix process that the driver starts becomes the Windows "
          "program: /usr/bin/wine")
    print("   execs the loader, which runs the program in that same process. In a launcher run, "
          f"pid {pid} ({loader},")
    print(f"   named \"{name}\") was started, and the processes that mapped \"{LAUNCHER}\" were: "
          f"{', '.join(map(str, mapping)) or 'none'}.")
    print("   Wine's service processes (services.exe, winedevice.exe, ...) belong to the wineserver "
          "and are not counted.")
    print("   Its VmHWM is read from /proc/<pid>/status every 0.5 ms while it bears the program's "
          "name; the last reading")
    print("   is the peak. wait4's ru_maxrss is not used: it would keep the resident size of the "
          "Python process that")
    print("   forked it. GNU time's %M, whose own fork is small, is shown beside it as a cross-check.")
    met.append(print_memory("hashing runs:", hash_programs[:3], hash_memory))
    met.append(print_memory("walking runs:", walk_programs, walk_memory))
    print(f"  hashing runs with the data.zip of {large_gib}:")
    met.append(print_scale_memory(large_launcher_run, launcher, large_required, hash_memory))
    print()
    bare_time = statistics.median(hash_times[bare_hash.label])
    print("5. Reference: the same bytes hashed natively")
    print(f"    openssl dgst -sha256, 9 files           {openssl_time:7.3f} s   "
          f"{full_bytes / MiB / openssl_time:7.0f} MiB/s")
    print(f"    CNG under Wine (bare CNG hash run)      {bare_time:7.3f} s   "
          f"{full_bytes / MiB / bare_time:7.0f} MiB/s   {bare_time / openssl_time:.1f}x the native time")
    print()
    print("6. DLLs that Wine loads for each program")
    for label, names in modules.items():
        print(f"    {label:<36} {', '.join(names)}")
    for other in (bare_hash, required):
        names = set(modules[other.label])
        print(f"    the launcher's beyond the {other.label}:  "
              f"{', '.join(n for n in modules['launcher'] if n not in names) or 'none'}")
    print("    resident memory in the launcher's process beyond the bare hash's, by mapped file "
          f"(read {midway:.2f} s into a run):")
    extra = sorted(((kib - bare_resident.get(path, 0), path) for path, kib in launcher_resident.items()),
                   reverse=True)
    for kib, path in extra:
        if kib >= 64:
            print(f"      {kib:6d} KiB  {path or '(anonymous)'}")
    print()
    other_mib = (restore_bytes - RESTORE_DATA_ZIP) / MiB
    print(f"7. Restoring a data.zip of {RESTORE_DATA_ZIP / MiB:.0f} MiB over loopback HTTPS "
          f"(a release of {restore_bytes / MiB:.1f} MiB, the other eight files")
    print(f"   {other_mib:.1f} MiB), on an installation that lacks it: the diagnostic --reparar, "
          "its report to a file, against")
    print("   the bare download of the same file from the same server; user-data folder absent; "
          f"{args.rounds} rounds")
    print("   (the baseline also does the checks before and after, with the same CNG calls, and "
          "places the file:")
    print("   a temporary file, flushed, renamed through its handle; the diagnostic's checks alone "
          "run on the")
    print("   whole installation, in the same rounds)")
    print_times(restore_programs, restore_times)
    diagnostic_run, required_download, bare_download, checks_alone = restore_programs
    met.append(print_ratios(restore_times, diagnostic_run, required_download, bare_download,
                            TARGET_RESTORE_RATIO))
    print_restore_share(restore_times, diagnostic_run, checks_alone, bare_download,
                        RESTORE_DATA_ZIP / MiB)
    print(f"  peak resident memory, median of {args.memory_runs} runs (as in 4.):")
    met.append(print_restore_memory(restore_memory_programs, restore_memory))
    print()
    met.extend(print_window_rows(8, full_bytes, DIAGNOSTIC_ROUNDS_FACTOR * args.rounds, window_programs,
                                 window_times, window_memory))
    print()
    print(f"targets met: {sum(met)} of {len(met)}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Benchmark of the launcher's whole verification against the bare cost of
its work, under Wine. Not part of the test suite.

    bench/run.py [--build DIR] [--rounds N]

Builds the launcher twice (for a full-size release and for a small one) and
the bare programs of bench/ into DIR (default /tmp/build-bench), makes the
installations and a user-data tree in a temporary folder with fixed seeds,
runs everything alternately under one private Wine prefix, prints a report
and removes the temporary folder."""

import argparse
import os
import pwd
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean of __pycache__

from fixtures import (FULL_RELEASE, MiB, RELEASE_NAMES, SMALL_RELEASE, TREE_ENTRIES, count_entries,
                      make_release, make_user_data_tree)
from wine_runs import (Program, WineSession, gnu_time_peak, inspect_running, loaded_modules,
                       peak_memory_run, timed_run, windows_path)

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAUNCHER = "Vornaxel RPG.exe"
USER_DATA_SUFFIX = ("OTClientV8", "VornaxelOficial")
SEED = 20261218

TARGET_HASH_RATIO = 1.05
TARGET_WALK_RATIO = 1.10
TARGET_MEMORY_KIB = 2 * 1024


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


def install(build_dir, release_dir):
    shutil.copy2(os.path.join(build_dir, LAUNCHER), release_dir)
    return os.path.join(release_dir, LAUNCHER)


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
    usable = len(os.sched_getaffinity(0))
    cores = f"{os.cpu_count()} cores" if usable == os.cpu_count() else \
        f"{usable} of its {os.cpu_count()} cores"
    return (f"{cpu}, {cores}, {mem_gib:.0f} GiB; Linux {os.uname().release}; "
            f"{wine}; {openssl}")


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


def print_ratios(times, launcher, bare, shell, target):
    ratio = pairwise_ratio(times, launcher.label, bare.label)
    own = pairwise_ratio(times, launcher.label, shell.label)
    print(f"    launcher / {bare.label}: {ratio:.3f}   (median of the pairwise ratios; "
          f"target <= {target:.2f}: {verdict(ratio <= target)})")
    print(f"    launcher / {shell.label}: {own:.3f}   (the launcher's cost beyond the shell start-up)")
    return ratio <= target


def memory_figures(session, programs, runs):
    figures = {}
    for program in programs:
        peaks = [peak_memory_run(session, program) for _ in range(runs)]
        figures[program.label] = (statistics.median(peaks), gnu_time_peak(session, program))
    return figures


def print_memory(title, programs, figures):
    launcher, bare, shell = programs
    print(f"  {title}")
    for program in programs:
        vmhwm, gnu = figures[program.label]
        cross = f"   (GNU time %M: {gnu / 1024:6.2f} MiB)" if gnu else ""
        print(f"    {program.label:<36} {vmhwm / 1024:6.2f} MiB{cross}")
    above = figures[launcher.label][0] - figures[bare.label][0]
    own = figures[launcher.label][0] - figures[shell.label][0]
    print(f"    launcher above {bare.label}: {above / 1024:+.2f} MiB   "
          f"(target <= +2.00 MiB: {verdict(above <= TARGET_MEMORY_KIB)})")
    print(f"    launcher above {shell.label}: {own / 1024:+.2f} MiB")
    return above <= TARGET_MEMORY_KIB


def openssl_reference(files, rounds):
    command = ["openssl", "dgst", "-sha256", *files]
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
    times = []
    for _ in range(rounds):
        started = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="/tmp/build-bench",
                        help="folder for the two builds (default /tmp/build-bench)")
    parser.add_argument("--rounds", type=int, default=9,
                        help="timed runs of each program after the warm-up (at least 5, default 9)")
    parser.add_argument("--memory-runs", type=int, default=3,
                        help="runs of each program for its peak memory (default 3)")
    args = parser.parse_args()
    if args.rounds < 5:
        parser.error("--rounds must be at least 5")

    step("installing what is missing (tools/install-deps.sh)")
    checked([os.path.join(REPO, "tools", "install-deps.sh")])

    work = tempfile.mkdtemp(prefix="vornaxel-bench-", dir="/tmp")
    try:
        run_benchmark(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_benchmark(args, work):
    full_dir = os.path.join(work, "full-installation")
    small_dir = os.path.join(work, "small-installation")
    prefix = os.path.join(work, "wineprefix")
    full_build = os.path.join(os.path.abspath(args.build), "full")
    small_build = os.path.join(os.path.abspath(args.build), "small")
    bench_bin = os.path.join(full_build, "bench")

    step(f"making the releases in {work} (seed {SEED})")
    full_bytes = make_release(full_dir, FULL_RELEASE, SEED)
    make_release(small_dir, SMALL_RELEASE, SEED + 1)

    step(f"building the launcher for each release and the bare programs in {args.build}")
    bare = ["bench_bare_hash", "bench_bare_hash_shell", "bench_bare_walk", "bench_bare_walk_shell"]
    build(full_build, full_dir, bare)
    build(small_build, small_dir, [])
    full_launcher = install(full_build, full_dir)
    small_launcher = install(small_build, small_dir)

    def bare_program(label, name, *program_args):
        return Program(label, os.path.join(bench_bin, name + ".exe"), *program_args)

    hash_programs = [
        Program("launcher", full_launcher, "--verificar", "--silencioso"),
        bare_program("bare CNG hash", "bench_bare_hash", windows_path(full_dir)),
        bare_program("bare CNG hash + shell calls", "bench_bare_hash_shell", windows_path(full_dir)),
    ]

    user = pwd.getpwuid(os.getuid()).pw_name
    machine = machine_description()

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

        step(f"hashing: {args.rounds} alternated rounds after a warm-up")
        hash_times = alternate(session, hash_programs, args.rounds)
        step("hashing: peak memory")
        hash_memory = memory_figures(session, hash_programs, args.memory_runs)
        # Read while the files are being hashed, when every library has been loaded.
        midway = 0.4 * statistics.median(hash_times[hash_programs[1].label])
        identity = inspect_running(session, hash_programs[0], full_launcher, midway)
        bare_resident = inspect_running(session, hash_programs[1], hash_programs[1].exe, midway)[4]
        modules = {p.label: loaded_modules(session, p) for p in hash_programs}

        step(f"walking: a tree of {TREE_ENTRIES} entries")
        folders, files = make_user_data_tree(user_data_dir)
        if count_entries(user_data_dir) != TREE_ENTRIES:
            raise SystemExit("the user-data tree does not hold the intended number of entries")
        windows_user_data = "C:\\users\\" + user + "\\AppData\\Roaming\\" + "\\".join(USER_DATA_SUFFIX)
        walk_programs = [
            Program("launcher", small_launcher, "--verificar", "--silencioso"),
            bare_program("bare walk", "bench_bare_walk", windows_user_data),
            bare_program("bare walk + shell calls", "bench_bare_walk_shell", windows_user_data),
        ]
        walk_times = alternate(session, walk_programs, args.rounds)
        step("walking: peak memory")
        walk_memory = memory_figures(session, walk_programs, args.memory_runs)
        modules["bare walk"] = loaded_modules(session, walk_programs[1])
        # The same runs without the tree: what is left is the start-up and, for
        # the launcher, its other checks; the difference is the walk itself.
        step("walking: the same runs with the user-data folder absent")
        os.rename(client_folder, client_folder + ".aside")
        start_times = alternate(session, walk_programs, args.rounds)

    step("reference: OpenSSL's SHA-256 of the same files")
    openssl_time = openssl_reference([os.path.join(full_dir, n) for n in RELEASE_NAMES], args.rounds)

    met = []
    print()
    print("Vornaxel RPG launcher benchmark")
    print(f"  machine: {machine}")
    print(f"  each time is the median of {args.rounds} runs after one warm-up run, the programs "
          "alternated round by round;")
    print("  wall time from the start of the Unix process to its end, under one persistent "
          "wineserver, page cache warm, no display")
    print()
    print(f"1. Hashing a release of {full_bytes / MiB:.1f} MiB in 9 files "
          "(launcher --verificar --silencioso, user-data folder absent)")
    print_times(hash_programs, hash_times)
    met.append(print_ratios(hash_times, *hash_programs, TARGET_HASH_RATIO))
    print()
    print(f"2. Walking a user-data tree of {TREE_ENTRIES:,} entries ({folders} folders, {files:,} files), "
          "permitted names only")
    print("   (launcher --verificar --silencioso built for a release of 9 files of 4 KiB)")
    print_times(walk_programs, walk_times)
    met.append(print_ratios(walk_times, *walk_programs, TARGET_WALK_RATIO))
    print("    the same runs with the user-data folder absent, and the walk alone (the difference):")
    for program in walk_programs:
        without = statistics.median(start_times[program.label])
        walk = statistics.median(walk_times[program.label]) - without
        print(f"      {program.label:<34} {without:7.3f} s   walk {walk:6.3f} s")
    print()
    pid, mapping, name, loader, launcher_resident = identity
    print(f"3. Peak resident memory, median of {args.memory_runs} runs")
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
    met.append(print_memory("hashing runs:", hash_programs, hash_memory))
    met.append(print_memory("walking runs:", walk_programs, walk_memory))
    print()
    bare_time = statistics.median(hash_times[hash_programs[1].label])
    print("4. Reference: the same bytes hashed natively")
    print(f"    openssl dgst -sha256, 9 files           {openssl_time:7.3f} s   "
          f"{full_bytes / MiB / openssl_time:7.0f} MiB/s")
    print(f"    CNG under Wine (bare CNG hash run)      {bare_time:7.3f} s   "
          f"{full_bytes / MiB / bare_time:7.0f} MiB/s   {bare_time / openssl_time:.1f}x the native time")
    print()
    print("5. DLLs that Wine loads for each program")
    for label, names in modules.items():
        print(f"    {label:<36} {', '.join(names)}")
    bare_names = set(modules[hash_programs[1].label])
    print(f"    the launcher's beyond the bare hash:  "
          f"{', '.join(n for n in modules['launcher'] if n not in bare_names)}")
    print("    resident memory in the launcher's process beyond the bare hash's, by mapped file "
          f"(read {midway:.2f} s into a run):")
    extra = sorted(((kib - bare_resident.get(path, 0), path) for path, kib in launcher_resident.items()),
                   reverse=True)
    for kib, path in extra:
        if kib >= 64:
            print(f"      {kib:6d} KiB  {path or '(anonymous)'}")
    print()
    print(f"targets met: {sum(met)} of {len(met)}")


if __name__ == "__main__":
    main()

"""An installation for the restore's rows: a release whose "data.zip" the
diagnostic fetches again from the loopback server, and the checks that each
run left it restored byte for byte with nothing beside it."""

import os
import shutil

MISSING_FILE = "data.zip"
COMPARE_CHUNK = 8 << 20


def release_file(build_dir, name):
    """(size, SHA-256) of one release file, from the release file list
    that the build writes: name, size, digest and address, tab-separated."""
    with open(os.path.join(build_dir, "release-files.tsv"), encoding="utf-8") as listing:
        for line in listing:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == name:
                return int(fields[1]), fields[2]
    raise SystemExit(f"{name} is not in the release file list of {build_dir}")


def same_bytes(path, other):
    if os.path.getsize(path) != os.path.getsize(other):
        return False
    with open(path, "rb") as a, open(other, "rb") as b:
        while True:
            chunk = a.read(COMPARE_CHUNK)
            if chunk != b.read(COMPARE_CHUNK):
                return False
            if not chunk:
                return True


class RestoreInstallation:
    """The release in `folder`, built in `build_dir`, with the launcher and
    `diagnostic` (a build that restores) installed beside it. Its data.zip
    moves to `served_dir` under its digest, where the server finds it; the
    runs that restore it start without one."""

    def __init__(self, folder, build_dir, diagnostic, launcher, served_dir):
        self.folder = folder
        self.size, digest = release_file(build_dir, MISSING_FILE)
        self.path = os.path.join(folder, MISSING_FILE)
        self.served = os.path.join(served_dir, digest)
        if os.path.getsize(self.path) != self.size:
            raise SystemExit(f"{self.path} is not the size its build was made for")
        os.rename(self.path, self.served)
        for program in (launcher, diagnostic):
            shutil.copy2(program, folder)
        self.diagnostic = os.path.join(folder, os.path.basename(diagnostic))
        self.entries = sorted([*os.listdir(folder), MISSING_FILE])

    def without_file(self):
        """Before a restoring run: the installation without its data.zip."""
        if os.path.lexists(self.path):
            os.unlink(self.path)

    def with_file(self):
        """Before a run that restores nothing: the installation whole. A
        hard link to the served copy, so that nothing is written."""
        if not os.path.lexists(self.path):
            os.link(self.served, self.path)

    def check_restored(self):
        """After a restoring run: data.zip is the release's, byte for byte,
        and the folder holds the installation's entries and nothing else,
        no temporary file."""
        self.check_entries()
        if not same_bytes(self.path, self.served):
            raise SystemExit(f"{self.path} is not the release's data.zip after the run")

    def check_entries(self):
        entries = sorted(os.listdir(self.folder))
        if entries != self.entries:
            left = sorted(set(entries) - set(self.entries))
            lacking = sorted(set(self.entries) - set(entries))
            raise SystemExit(f"after the run {self.folder} holds {left or 'nothing'} beyond the "
                             f"installation and lacks {lacking or 'nothing'} of it")

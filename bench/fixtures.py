"""The data the benchmark runs on: client releases with random contents
and a user-data tree of permitted names, made the same way on every run."""

import os
import random
import shutil

RELEASE_NAMES = (
    "d3dcompiler_47.dll", "data.zip", "Vornaxel RPG_dx.exe", "Vornaxel RPG_gl.exe",
    "Vornaxel.ico", "LEIA-ME.txt", "libEGL.dll", "libGLESv2.dll", "LICENSE",
)

GiB = 1 << 30
MiB = 1 << 20
KiB = 1 << 10

# A release of realistic size: the bytes that every launcher start hashes.
FULL_RELEASE = {
    "data.zip": 150 * MiB,
    "Vornaxel RPG_dx.exe": 8 * MiB,
    "Vornaxel RPG_gl.exe": 8 * MiB,
    "d3dcompiler_47.dll": 4 * MiB,
    "libGLESv2.dll": 3 * MiB,
    "libEGL.dll": 24 * KiB,
    "Vornaxel.ico": 96 * KiB,
    "LEIA-ME.txt": 3 * KiB,
    "LICENSE": 1 * KiB,
}

# The same release grown where a real one grows, in its data archive: the
# scale row, which shows what each added byte costs.
LARGE_DATA_ZIP = 1 * GiB

# The restore's rows: the same release with a data archive of 173 MiB,
# which the diagnostic fetches again over loopback HTTPS, and with ones of
# 1 MiB and of LARGE_DATA_ZIP, whose restores show that its peak memory does
# not follow the file's size.
RESTORE_DATA_ZIP = 173 * MiB
RESTORE_SMALL_DATA_ZIP = 1 * MiB

# A release that costs next to nothing to hash, for the walking runs.
SMALL_RELEASE = {name: 4 * KiB for name in RELEASE_NAMES}

# The user-data tree: folders in two levels, files spread over the lower
# level, one entry below the launcher's bound of 20000.
TREE_ENTRIES = 19_999
TREE_TOP_FOLDERS = 20
TREE_SUBFOLDERS = 15
# Extensions the launcher permits in the user-data folder.
TREE_EXTENSIONS = (".png", ".otml", ".log", ".txt", ".bin", ".dat", ".lua.bak", "")


def _write_random(path, size, rng):
    with open(path, "wb") as out:
        while size:
            chunk = min(size, 8 * MiB)
            out.write(rng.randbytes(chunk))
            size -= chunk


def make_release(folder, sizes, seed):
    """Writes the nine release files with random contents drawn from seed."""
    os.makedirs(folder)
    rng = random.Random(seed)
    for name in RELEASE_NAMES:
        _write_random(os.path.join(folder, name), sizes[name], rng)
    return sum(sizes.values())


def make_grown_release(folder, source, data_size, seed):
    """The release in source with its "data.zip" replaced by one of data_size
    bytes drawn from seed; the other eight files are copied as they are.
    Returns the release's size."""
    os.makedirs(folder)
    total = data_size
    for name in RELEASE_NAMES:
        if name == "data.zip":
            _write_random(os.path.join(folder, name), data_size, random.Random(seed))
        else:
            shutil.copyfile(os.path.join(source, name), os.path.join(folder, name))
            total += os.path.getsize(os.path.join(folder, name))
    return total


def make_user_data_tree(root):
    """Fills root with TREE_ENTRIES entries; returns (folders, files)."""
    os.makedirs(root)
    leaves = []
    for top in range(TREE_TOP_FOLDERS):
        top_dir = os.path.join(root, f"pasta{top:02d}")
        os.mkdir(top_dir)
        for sub in range(TREE_SUBFOLDERS):
            leaf = os.path.join(top_dir, f"cache{sub:02d}")
            os.mkdir(leaf)
            leaves.append(leaf)
    folders = TREE_TOP_FOLDERS * (1 + TREE_SUBFOLDERS)
    files = TREE_ENTRIES - folders
    for i in range(files):
        name = f"item{i:05d}{TREE_EXTENSIONS[i % len(TREE_EXTENSIONS)]}"
        open(os.path.join(leaves[i % len(leaves)], name), "wb").close()
    return folders, files


def count_entries(root):
    return sum(len(dirs) + len(files) for _, dirs, files in os.walk(root))

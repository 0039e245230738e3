"""Making entries of every kind from the Unix side.

Wine shows a Unix directory symlink as a directory with the reparse-point
attribute, so that is how these tests make a directory link; it cannot make
Windows links itself.
"""

import os


def make_file(path, data=b""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def make_folder(path, *files):
    """A folder, holding empty files of the given names."""
    os.makedirs(path, exist_ok=True)
    for name in files:
        make_file(os.path.join(path, name))


def make_dir_link(path, target):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.symlink(target, path, target_is_directory=True)


def rewrite(path, change):
    """Writes change(old contents) over a file."""
    with open(path, "rb") as file:
        data = file.read()
    make_file(path, change(data))

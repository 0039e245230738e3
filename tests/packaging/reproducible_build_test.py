#!/usr/bin/python3
"""Builds the launcher from the same source in two fresh build folders and
compares the two executables byte for byte.

  reproducible_build_test.py SOURCE_DIR WORK_DIR

The folders differ in name and length, and the builds run in different time
zones and locales, so a path, a date or a setting of the machine that got
into the image shows up as a difference.
"""
import os
import shutil
import subprocess
import sys
import unittest

SOURCE_DIR, WORK_DIR = sys.argv[1:3]
LAUNCHER = "Vornaxel RPG.exe"
BUILDS = [
    ("a", {"TZ": "Pacific/Kiritimati", "LC_ALL": "C"}),
    ("second-build-folder", {"TZ": "America/Adak", "LC_ALL": "C.UTF-8"}),
]


def build(folder, environment):
    env = dict(os.environ, **environment)
    for step in (
        ["cmake", "--preset", "default", "-B", folder, "-DBUILD_TESTING=OFF"],
        ["cmake", "--build", folder, "--target", "launcher"],
    ):
        result = subprocess.run(step, cwd=SOURCE_DIR, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            raise AssertionError(f"{' '.join(step)} failed:\n{result.stdout}")
    with open(os.path.join(folder, LAUNCHER), "rb") as f:
        return f.read()


def first_difference(one, other):
    for offset, (a, b) in enumerate(zip(one, other)):
        if a != b:
            return offset
    return min(len(one), len(other))


class ReproducibleBuildTest(unittest.TestCase):
    def test_two_build_folders_give_the_same_image(self):
        shutil.rmtree(WORK_DIR, ignore_errors=True)
        images = [build(os.path.join(WORK_DIR, name), env) for name, env in BUILDS]
        if images[0] != images[1]:
            offset = first_difference(*images)
            self.fail(f"the images differ from byte {offset:#x} on "
                      f"(sizes {len(images[0])} and {len(images[1])}); both are kept in {WORK_DIR}")
        shutil.rmtree(WORK_DIR)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

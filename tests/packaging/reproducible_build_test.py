#!/usr/bin/python3
"""Builds the launcher and the diagnostic from the same source in two fresh
build folders and compares each program's two executables byte for byte.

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
PROGRAMS = {"launcher": "Vornaxel RPG.exe", "diagnostic": "Vornaxel RPG - Diagnostico.exe"}
BUILDS = [
    ("a", {"TZ": "Pacific/Kiritimati", "LC_ALL": "C"}),
    ("second-build-folder", {"TZ": "America/Adak", "LC_ALL": "C.UTF-8"}),
]


def build(folder, environment):
    env = dict(os.environ, **environment)
    for step in (
        ["cmake", "--preset", "default", "-B", folder, "-DBUILD_TESTING=OFF"],
        ["cmake", "--build", folder, "--target", *PROGRAMS],
    ):
        result = subprocess.run(step, cwd=SOURCE_DIR, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            raise AssertionError(f"{' '.join(step)} failed:\n{result.stdout}")
    images = {}
    for name in PROGRAMS.values():
        with open(os.path.join(folder, name), "rb") as f:
            images[name] = f.read()
    return images


def first_difference(one, other):
    for offset, (a, b) in enumerate(zip(one, other)):
        if a != b:
            return offset
    return min(len(one), len(other))


class ReproducibleBuildTest(unittest.TestCase):
    def test_two_build_folders_give_the_same_images(self):
        shutil.rmtree(WORK_DIR, ignore_errors=True)
        builds = [build(os.path.join(WORK_DIR, name), env) for name, env in BUILDS]
        for name in PROGRAMS.values():
            with self.subTest(name):
                one, other = (images[name] for images in builds)
                if one != other:
                    self.fail(f"the images differ from byte {first_difference(one, other):#x} on "
                              f"(sizes {len(one)} and {len(other)}); both are kept in {WORK_DIR}")
        if builds[0] == builds[1]:
            shutil.rmtree(WORK_DIR)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

#!/usr/bin/python3
"""Builds the launcher and the diagnostic from the same source in two fresh
build folders and compares each program's two executables byte for byte;
then builds both in a third folder with a release URL and a release name,
which only the diagnostic may hold: the launcher must be the first one byte
for byte, and the diagnostic must hold the name and the URL's host.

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
PROGRAMS = {"launcher": "Vornaxel RPG.exe", "diagnostic": "Vornaxel RPG - Diagnostico.com",
            "diagnostic_window": "Vornaxel RPG - Diagnostico.exe"}
BUILDS = [
    ("a", {"TZ": "Pacific/Kiritimati", "LC_ALL": "C"}),
    ("second-build-folder", {"TZ": "America/Adak", "LC_ALL": "C.UTF-8"}),
]
RELEASE_URL = "https://downloads.vornaxel.example/cliente/{sha256}"
# With what a C++ string must escape, and a letter outside ASCII.
RELEASE_NAME = '1.4.2 "versão"; a\\b'


def build(folder, environment, programs=PROGRAMS, options=()):
    env = dict(os.environ, **environment)
    for step in (
        ["cmake", "--preset", "default", "-B", folder, "-DBUILD_TESTING=OFF", *options],
        ["cmake", "--build", folder, "--target", *programs],
    ):
        result = subprocess.run(step, cwd=SOURCE_DIR, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            raise AssertionError(f"{' '.join(step)} failed:\n{result.stdout}")
    images = {}
    for name in (PROGRAMS[program] for program in programs):
        with open(os.path.join(folder, name), "rb") as f:
            images[name] = f.read()
    return images


def first_difference(one, other):
    for offset, (a, b) in enumerate(zip(one, other)):
        if a != b:
            return offset
    return min(len(one), len(other))


class ReproducibleBuildTest(unittest.TestCase):
    def assert_same(self, one, other):
        if one != other:
            self.fail(f"the images differ from byte {first_difference(one, other):#x} on "
                      f"(sizes {len(one)} and {len(other)}); both are kept in {WORK_DIR}")

    def test_two_build_folders_give_the_same_images(self):
        shutil.rmtree(WORK_DIR, ignore_errors=True)
        builds = [build(os.path.join(WORK_DIR, name), env) for name, env in BUILDS]
        for name in PROGRAMS.values():
            with self.subTest(name):
                self.assert_same(*(images[name] for images in builds))
        launcher = PROGRAMS["launcher"]
        with_url = build(os.path.join(WORK_DIR, "with-release-url"), BUILDS[0][1], PROGRAMS,
                         [f"-DVORNAXEL_RELEASE_URL={RELEASE_URL}", f"-DVORNAXEL_RELEASE_NAME={RELEASE_NAME}"])
        with self.subTest(f"{launcher} with VORNAXEL_RELEASE_URL and VORNAXEL_RELEASE_NAME"):
            self.assert_same(builds[0][launcher], with_url[launcher])
        # Both faces of the diagnostic show the same report head.
        for diagnostic in (PROGRAMS["diagnostic"], PROGRAMS["diagnostic_window"]):
            with self.subTest(f"{diagnostic} with VORNAXEL_RELEASE_URL and VORNAXEL_RELEASE_NAME"):
                for text in (RELEASE_NAME, "downloads.vornaxel.example"):
                    wide = text.encode("utf-16-le") + b"\0\0"
                    # Not assertIn: it would print the whole image.
                    self.assertTrue(wide in with_url[diagnostic], f"{text} is not in the image")
                    self.assertFalse(wide in builds[0][diagnostic], f"{text} is in the image without it")
        if builds[0] == builds[1] and builds[0][launcher] == with_url[launcher]:
            shutil.rmtree(WORK_DIR)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

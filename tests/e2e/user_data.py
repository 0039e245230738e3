"""The client's real per-user data folder in the test prefix.

SHGetFolderPathW(CSIDL_APPDATA) cannot be redirected under Wine, so every
launcher run scans <WINEPREFIX>/drive_c/users/<user>/AppData/Roaming/
OTClientV8/VornaxelOficial. The e2e tests that create it hold CTest's
user_data lock and remove it again.
"""

import os
import pwd
import shutil

from installation import environment


def roaming_dir():
    user = pwd.getpwuid(os.geteuid()).pw_name
    path = os.path.join(environment("WINEPREFIX"), "drive_c", "users", user, "AppData", "Roaming")
    if not os.path.isdir(path):
        raise RuntimeError(f"the Wine prefix has no roaming application-data folder {path}")
    return path


def vendor_dir():
    return os.path.join(roaming_dir(), "OTClientV8")


def user_data_dir():
    return os.path.join(vendor_dir(), "VornaxelOficial")


def remove_entry(path):
    """Removes a file, a link (never its target) or a folder tree, if present."""
    if os.path.islink(path) or os.path.isfile(path):
        os.unlink(path)
    elif os.path.isdir(path):
        # Only root may empty a folder made read-only from the Unix side.
        for folder, _, _ in os.walk(path):
            os.chmod(folder, 0o755)
        shutil.rmtree(path)


def remove_user_data():
    """Removes the folder and its vendor folder, which only these tests create."""
    remove_entry(vendor_dir())

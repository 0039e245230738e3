#pragma once

#include <windows.h>

#include <optional>

#include "diagnostic/mending/checked_folders.h"

// Why the repair moves nothing from a user-data folder: far wider than a
// client's data, it would take from it every program, library and archive
// of the system, of other programs or of other users. A user-data folder
// given by "--dados" is otherwise repaired as any (support's copies).
struct too_wide {
  enum class reason {
    drive_root,     // a drive's or a share's root
    windows,        // the Windows folder, or a folder that holds it
    program_files,  // a Program Files folder, or a folder that holds one
    profiles,       // a user's profile folder, the profiles' folder, or a folder above
    installation,   // a folder that holds the installation folder
    unreadable,     // what the system's folders are could not be read
  } why;
  DWORD error = 0;  // for unreadable
};

// Whether the user-data folder, as `at_report` saw it, is one the repair
// will not mend. Each system folder is found through the shell and the
// system, and compared by what it is, never by how its path is spelled:
// under Wine "Z:\...\drive_c" is the prefix's "C:\".
std::optional<too_wide> too_wide_user_data(const checked_folders& at_report);

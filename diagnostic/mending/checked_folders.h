#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "diagnostic/mending/entry_identity.h"
#include "diagnostic/report/inspection.h"

// The two folders the checks examine, as they are at one moment: what each
// one is, and every folder on the way to it, or that it is not there. Read
// before the checks and again before anything moves, so that a folder
// swapped while the checks walk it, or while the question waits, is found
// out: the report's paths would then name another folder's entries.
struct checked_folders {
  std::wstring install_path, user_data_path;                 // the folders read
  std::optional<entry_identity> install_dir, user_data_dir;  // none: not there, or not checked
  // What each folder on the way to each is, from the drive's root down, the
  // folder itself last; up to the first folder that is not there.
  std::vector<entry_identity> install_way, user_data_way;
  DWORD error = 0;  // why a folder that is there could not be read; 0 when both were

  bool readable() const { return error == 0; }
};

// Reads what the two folders are now; an empty path is a folder not checked.
checked_folders identify_checked_folders(const std::wstring& install_dir,
                                         const std::wstring& user_data_dir);
// The same for the folders of a report.
checked_folders identify_checked_folders(const inspection& found);

// Whether both were read, at the same paths, and every folder on the way to
// each is the same by what it is and by its final path. Each is opened
// without following a link at its end: a folder that becomes a link is
// another entry, and under Wine, which opens what a Unix link points to,
// another folder or the same one at another final path. A folder on the way
// that was a link all along (a game folder moved to another drive through a
// junction) is still the same.
bool same_folders(const checked_folders& a, const checked_folders& b);

// A failure the system gave no error for still counts as one.
inline DWORD failure_code(DWORD error) { return error ? error : ERROR_GEN_FAILURE; }

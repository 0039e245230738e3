#pragma once

#include <string>

#include "verify/findings.h"

// A folder path as the file functions must be given it to mean the folder
// itself: "X:" alone names the drive's *current folder*, not its root, so a
// bare drive becomes "X:\"; every other path is returned unchanged.
std::wstring folder_itself(const std::wstring& folder);

// The folder that holds the running program's executable, without a
// trailing separator: its module path cut before the last slash or
// backslash. Reports no_module_path, and returns an empty path, when the
// module path cannot be read whole.
std::wstring program_folder(findings& found);

// Reports the installation folder when it is a reparse point or its
// attributes cannot be read. Only that one bit is examined.
void check_install_dir(const std::wstring& install_dir, findings& found);

#pragma once

#include <string>

#include "verify/findings.h"

// Every check of an installation, in its fixed order: the installation
// folder itself, the protected files, the forbidden entries, the module
// scan, then the per-user data folder, `user_data_dir` when given, else the
// current user's own. An empty install_dir (its path could not be read)
// leaves only the user data to check.
void check_installation(const std::wstring& install_dir, const std::wstring& user_data_dir,
                        findings& found);

#pragma once

#include <string>

// "Jogar": starts the launcher in `install_dir`, with that folder as its
// working folder, as a shortcut starts it; the launcher runs its own checks.
// Returns the line that says why it could not start, empty once it runs.
std::wstring start_launcher(const std::wstring& install_dir);

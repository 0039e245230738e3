#pragma once

#include <string>

// The folder that holds the launcher's own executable, without a trailing
// separator. Raises the integrity failure when the module path cannot be
// read whole, or when the folder is a reparse point or cannot be queried.
std::wstring locate_install_dir();

#pragma once

#include <string>

#include "verify/findings.h"
#include "verify/known_names.h"

// Reports every entry that lists for "*.dll" in install_dir and does not
// bear, once lower-cased, one of the known names. A folder that cannot be
// listed passes.
void scan_modules(const std::wstring& install_dir, const known_names_set& known_names,
                  findings& found);

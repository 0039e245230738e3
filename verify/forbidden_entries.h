#pragma once

#include <array>
#include <string>

#include "verify/findings.h"

// Loose entries that only a modified installation holds, lower case.
inline constexpr std::array<const wchar_t*, 5> forbidden_entries = {
    L"init.lua", L"modules", L"data", L"layouts", L"mods",
};

// Reports each entry of any kind (file, folder, link) in install_dir that
// bears one of the forbidden names. A name whose attributes cannot be read
// counts as absent.
void check_forbidden_entries(const std::wstring& install_dir, findings& found);

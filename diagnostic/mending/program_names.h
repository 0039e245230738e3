#pragma once

#include <array>

// The programs of an installation, beside the release files: the launcher
// and this diagnostic's two images, the window a player double-clicks and
// the console's text tool. No repair ever moves any of them.
inline constexpr std::array<const wchar_t*, 3> program_names = {
    L"Vornaxel RPG.exe", L"Vornaxel RPG - Diagnostico.exe", L"Vornaxel RPG - Diagnostico.com"};

#pragma once

#include <array>

// The two programs of an installation, beside the release files: the
// launcher and this diagnostic. No repair ever moves either.
inline constexpr std::array<const wchar_t*, 2> program_names = {L"Vornaxel RPG.exe",
                                                                L"Vornaxel RPG - Diagnostico.exe"};

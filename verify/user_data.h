#pragma once

#include <array>
#include <cstdint>
#include <string>

// Files the client's own data folder never holds: scripts, modules,
// interface layouts, programs, libraries and archives. Lower case.
inline constexpr std::array<const wchar_t*, 6> forbidden_extensions = {
    L".lua", L".otmod", L".otui", L".exe", L".dll", L".zip",
};

// A tree of this many entries or more is refused.
inline constexpr std::uint32_t max_entries = 20000;

// The extension that the rule judges: from the name's last full stop to its
// end, lower-cased; empty when the name has no full stop.
std::wstring file_extension(const std::wstring& name);

// Walks the client's per-user data folder, when it exists, and requires that
// it holds no reparse point, no file with a forbidden extension and fewer
// than max_entries entries in all.
void scan_user_data();

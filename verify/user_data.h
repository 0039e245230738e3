#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "verify/findings.h"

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

// The client's per-user data folder: "OTClientV8\VornaxelOficial" in the
// current user's roaming application-data folder. Reports
// no_user_data_folder, and returns an empty path, when the system names no
// such folder.
std::wstring locate_user_data_dir(findings& found);

// Walks user_data_dir, when it exists, and reports each reparse point, each
// file with a forbidden extension, and the entry that brings the count of
// all entries to max_entries, where the walk ends. No reparse point is
// followed.
void scan_user_data_dir(const std::wstring& user_data_dir, findings& found);

// The launcher's user-data check: locates the folder and walks it.
void scan_user_data(findings& found);

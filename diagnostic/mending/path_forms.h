#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The forms in which Windows writes one full path, and the ones the shell
// takes.

// The length of the root of a full path, with its separator when it has
// one: 3 for "E:\", 7 for "\\?\E:\" and "\\.\E:\", the whole of
// "\\server\share\" and "\\?\UNC\server\share\"; 0 for a path with no root.
std::size_t root_length(const std::wstring& path);

// The path's root and each folder below it, down to the path itself:
// "C:\", "C:\Jogos", "C:\Jogos\Vornaxel RPG" for "C:\Jogos\Vornaxel RPG".
// Empty for a path with no root.
std::vector<std::wstring> way_to(const std::wstring& path);

// The path without a "\\?\" or "\\.\" prefix, when what follows it is a
// drive ("\\?\E:\x" is "E:\x") or a share ("\\?\UNC\server\share\x" is
// "\\server\share\x"); any other path as it is.
std::wstring plain_form(const std::wstring& path);

// The path as "\\?\" writes it, which Windows reads as it stands, without
// trimming names or minding their length: what a command prompt must be
// given to reach an entry that the plain form cannot name.
std::wstring verbatim_form(const std::wstring& path);

// Whether Win32 trims a name of the path, which then names another entry:
// a trailing full stop of a folder on the way ("velho.\\x.dll" reads as
// "velho\\x.dll"), and any trailing full stops and spaces of the last name
// ("libEGL.dll." and "libEGL.dll " read as "libEGL.dll"). A folder on the
// way may end in a space ("Jogos \\").
bool has_trimmed_name(const std::wstring& path);

// Whether the last name is one Windows reserves for a device, with any
// extension: CON, PRN, AUX, NUL, COM0 to COM9 and LPT0 to LPT9 (also with
// a superscript digit), CONIN$, CONOUT$. A plain path with such a name may
// reach the device instead of the entry ("C:\\x\\nul.dll" is the null device).
bool has_device_name(const std::wstring& path);

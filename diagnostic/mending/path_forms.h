#pragma once

#include <cstddef>
#include <string>

// The forms in which Windows writes one full path, and the ones the shell
// takes.

// The length of the root of a full path, with its separator when it has
// one: 3 for "E:\", 7 for "\\?\E:\" and "\\.\E:\", the whole of
// "\\server\share\" and "\\?\UNC\server\share\"; 0 for a path with no root.
std::size_t root_length(const std::wstring& path);

// The path without a "\\?\" or "\\.\" prefix, when what follows it is a
// drive ("\\?\E:\x" is "E:\x") or a share ("\\?\UNC\server\share\x" is
// "\\server\share\x"); any other path as it is.
std::wstring plain_form(const std::wstring& path);

// The path as "\\?\" writes it, which Windows reads as it stands, without
// trimming names or minding their length: what a command prompt must be
// given to reach an entry that the plain form cannot name.
std::wstring verbatim_form(const std::wstring& path);

// Whether a name of the path past its root ends in a full stop or a space:
// Win32 trims both from a plain path, which then names another entry
// ("libEGL.dll." reads as "libEGL.dll").
bool has_trimmed_name(const std::wstring& path);

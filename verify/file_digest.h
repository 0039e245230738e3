#pragma once

#include <optional>
#include <string>

#include "verify/findings.h"

// The SHA-256 digest of a file's whole contents as 64 lower-case hexadecimal
// characters, streamed through the system's CNG provider. Where the file
// cannot be opened it reports `if_unopened` (the caller, which has seen the
// entry's attributes, knows whether a folder stands in its place); where it
// cannot be read or hashed it reports `unreadable`. Either way it returns
// nothing, once the sink lets it.
std::optional<std::string> file_sha256_hex(const std::wstring& path, findings& found,
                                           problem if_unopened = problem::unreadable);

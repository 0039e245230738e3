#pragma once

#include <string>

// The SHA-256 digest of a file's whole contents as 64 lower-case hexadecimal
// characters, streamed through the system's CNG provider. Raises the
// integrity failure when the file cannot be opened, read or hashed.
std::string file_sha256_hex(const std::wstring& path);

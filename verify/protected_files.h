#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "verify/findings.h"
#include "verify/known_names.h"

struct protected_file {
  const wchar_t* name;  // bare file name, in the letter case the release ships
  const char* digest;   // SHA-256 of the released file, 64 lower-case hex characters
  std::uint64_t size;   // bytes of the released file
};

// The nine files of the client release, in the order they are checked. The
// build computes the digests and sizes from the release folder it is given.
extern const std::array<protected_file, 9> protected_files;

// Checks that each protected file exists in install_dir, is not a reparse
// point and has its release digest, and records each table name,
// lower-cased, in known_names: the names belong to the release whatever
// state the file on disk is in.
void check_protected_files(const std::wstring& install_dir, known_names_set& known_names,
                           findings& found);

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "diagnostic/report/inspection.h"

// A release file that the restore fetches again, as the report saw its place.
struct restore_item {
  std::size_t file;                              // its row in protected_files
  std::wstring path;                             // its place in the installation folder
  enum class place { empty, file, folder } old;  // what stood there
};

// Whether the build knows where the release's files are published.
bool restore_configured();

// The release files of a report that the restore fetches again: each one
// that is not there at all, whose content is not the release's, or with a
// folder in its place, in the table's order; only in an installation folder
// that passed its own check, and only when the build has their addresses.
// Never a link, and never one that could not be opened or read: that is no
// content of another release but a file out of reach.
std::vector<restore_item> restorable_files(const inspection& found);

// The bytes all of them take.
std::uint64_t total_size(const std::vector<restore_item>& items);

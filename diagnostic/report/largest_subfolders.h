#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "diagnostic/report/inspection.h"

// Where the user data's entries are: its `count` folders with the most
// entries inside them, as far as the walk counted, the most first (by name
// when even), each with its full path and count. Folders the walk found
// nothing in are left out.
std::vector<std::pair<std::wstring, std::uint32_t>> largest_subfolders(const inspection& result,
                                                                       std::size_t count);

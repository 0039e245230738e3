#pragma once

#include <set>
#include <string>

// The protected file names, lower-cased as the built-in table stores them.
// std::wstring orders by unsigned 16-bit code units, a proper prefix first.
using known_names_set = std::set<std::wstring>;

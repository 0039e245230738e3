#pragma once

#include <cstdint>
#include <string>

// A size in MiB to a tenth, as Portuguese writes it: "52,3".
std::wstring mebibytes(std::uint64_t bytes);

#pragma once

#include <cstdint>
#include <string>

// A size in MiB to a tenth, as Portuguese writes it: "52,3".
std::wstring mebibytes(std::uint64_t bytes);

// A size as the player reads it, in the unit that shows it: "102 bytes",
// "3,4 KiB", "0,3 MiB", "52,3 MiB".
std::wstring size_text(std::uint64_t bytes);

// A part of a whole, both in the whole's unit: "51 de 102 bytes",
// "52,3 de 173,0 MiB".
std::wstring part_of_size_text(std::uint64_t part, std::uint64_t whole);

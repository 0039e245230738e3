#pragma once

#include <string>

// The line the player types on the console, up to Enter, read whole, so
// that none of it is left for a later read. A line longer than one read
// comes back empty, and so does no answer at all.
std::wstring read_answer();

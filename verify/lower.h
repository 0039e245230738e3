#pragma once

#include <string>

// Maps each UTF-16 code unit through the runtime's towlower. The launcher
// never sets a locale, so only A to Z change; the length never does.
std::wstring lower(std::wstring text);

#pragma once

#include <string>

// The text as UTF-8, as a report written to a file holds it; empty when
// it cannot be converted.
std::string utf8(const std::wstring& text);

#pragma once

#include <string>

// The short usage text, in Portuguese, after the line that says what was
// wrong with the arguments. Lines end in "\r\n".
std::wstring usage_text(const std::wstring& error);

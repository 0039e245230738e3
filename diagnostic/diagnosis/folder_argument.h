#pragma once

#include <cstddef>
#include <string>

// A folder named on the command line, as the checks are to be given it:
// its full path, without a trailing separator beyond its root, so that it
// names the same folder as before. It must exist and be a folder, as that
// very path; otherwise the path is empty and `error` says what is wrong.
std::wstring folder_argument(const std::wstring& given, std::wstring& error);

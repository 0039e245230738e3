#pragma once

#include <string>

// The path of `name` in `folder`. A folder ends in a backslash only when it
// is a root that keeps its own ("E:\", "\\?\E:\", "\\server\share\"), and
// then takes no second one: the system reads a "\\?\" path as it is, and
// there a doubled backslash names nothing.
inline std::wstring path_in(const std::wstring& folder, const wchar_t* name) {
  return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L'\\' + name;
}

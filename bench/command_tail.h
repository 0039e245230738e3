#pragma once

#include <string>

// The command-line tail as one path: Wine puts quotation marks around an
// argument that holds a space, so one pair around the whole tail is dropped.
inline std::wstring command_tail_path(const wchar_t* tail) {
  std::wstring path = tail ? tail : L"";
  while (!path.empty() && path.back() == L' ') path.pop_back();
  if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"')
    path = path.substr(1, path.size() - 2);
  return path;
}

#include "diagnostic/report/largest_subfolders.h"

#include <algorithm>

std::vector<std::pair<std::wstring, std::uint32_t>> largest_subfolders(const inspection& result,
                                                                       std::size_t count) {
  std::vector<std::pair<std::wstring, std::uint32_t>> folders;
  for (const auto& folder : result.subfolder_entries)
    if (folder.second > 0) folders.push_back(folder);
  // The map holds them by name: a stable sort keeps that order among equals.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (folders.size() > count) folders.resize(count);
  return folders;
}

#include "diagnostic/mending/ancestors.h"

#include "diagnostic/mending/path_forms.h"

std::vector<ancestor> ancestors_of(const std::wstring& final_path) {
  std::vector<std::wstring> way = way_to(final_path);
  std::vector<ancestor> found;
  if (way.empty()) return found;
  way.pop_back();  // the entry itself
  for (auto folder = way.rbegin(); folder != way.rend(); ++folder) {
    DWORD error = 0;
    found.push_back({*folder, identify(*folder, error)});
  }
  return found;
}

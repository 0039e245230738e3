/*
 * Splits a final path with way_to, root first and entry last, and identifies the folders above the
 * entry.
 */
#include "diagnostic/mending/ancestors.h"

#include "diagnostic/mending/path_forms.h"
#include "verify/lower.h"

std::vector<ancestor> ancestors_of(const std::wstring& final_path, std::set<std::wstring>& known) {
  std::vector<std::wstring> way = way_to(final_path);
  std::vector<ancestor> found;
  if (way.empty()) return found;
  way.pop_back();  // the entry itself
  for (auto folder = way.rbegin(); folder != way.rend(); ++folder) {
    // Whichever walk added this folder went on to those above it, so the rest would be repeats.
    if (!known.insert(lower(*folder)).second) break;
    // Opened at its own final path, which it therefore keeps.
    DWORD error = 0;
    // A folder that can't be read is still listed, with no identity.
    found.push_back({*folder, identify_at(*folder, error)});
  }
  return found;
}

std::optional<entry_identity> parent_of(const std::wstring& final_path) {
  const std::vector<std::wstring> way = way_to(final_path);
  if (way.size() < 2) return std::nullopt;
  DWORD error = 0;
  return identify_at(way[way.size() - 2], error);
}

/*
 * Picks from an inspection the entries the repair may offer to move. A first pass keeps findings
 * of a repairable kind that are no links and that `untouchable` does not hold; a second drops
 * repeats and whatever lies in a chosen folder. Paths are compared as lower-cased text, while the
 * items keep the report's spelling.
 */
#include "diagnostic/mending/repairable.h"

#include <set>

#include "diagnostic/mending/program_names.h"
#include "verify/lower.h"
#include "verify/path_in.h"
#include "verify/protected_files.h"

namespace {

// A problem counts only together with the step it belongs to; the same problem from another step
// is not repairable.
bool of_repairable_kind(check_step step, problem what) {
  return (step == check_step::forbidden_entries && what == problem::loose_entry) ||
         (step == check_step::modules && what == problem::foreign_dll) ||
         (step == check_step::user_data && what == problem::forbidden_file_type);
}

bool not_a_link(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Whether the lower-cased path `inner` is `outer` or lies in it.
bool within(const std::wstring& inner, const std::wstring& outer) {
  // The separator test keeps c:\jogo2 from counting as inside c:\jogo. `outer` must come without a
  // trailing backslash.
  return inner.compare(0, outer.size(), outer) == 0 &&
         (inner.size() == outer.size() || inner[outer.size()] == L'\\');
}

// Whether a lower-cased path, or a folder above it, is one of `folders`.
bool at_or_below(const std::wstring& path, const std::set<std::wstring>& folders) {
  // Cuts one name at a time: c:\a\b is looked up as c:\a\b, c:\a and c:. An empty path matches
  // nothing.
  for (std::size_t end = path.size(); end != std::wstring::npos && end > 0;
       end = path.rfind(L'\\', end - 1))
    if (folders.count(path.substr(0, end)) != 0) return true;
  return false;
}

// What no repair ever moves, lower-cased.
struct untouchable {
  explicit untouchable(const inspection& found) {
    if (!found.install_dir.empty()) {
      for (const protected_file& file : protected_files)
        release_files.insert(lower(path_in(found.install_dir, file.name)));
      walked.insert(lower(found.install_dir));
    }
    if (!found.user_data_dir.empty()) walked.insert(lower(found.user_data_dir));
    // Links are gathered from every step, so one that a check reports also shields entries below
    // it that another check found.
    for (const inspection::step_findings& step : found.steps)
      for (const recorded_finding& f : step.findings)
        if (f.what == problem::reparse_point && !f.entry.empty()) links.insert(lower(f.entry));
  }

  // Expects a lower-cased path. Walked folders are compared the other way round: c:\jogo is held
  // when c:\jogo\dados is walked, but an entry inside a walked folder is not held for that.
  bool holds(const std::wstring& path) const {
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    for (const wchar_t* program : program_names)
      if (name == lower(program)) return true;
    if (release_files.count(path) != 0 || at_or_below(path, links)) return true;
    // A folder the checks walk, or one above it.
    for (const std::wstring& folder : walked)
      if (within(folder, path)) return true;
    return false;
  }

  std::set<std::wstring> release_files, walked, links;
};

}  // namespace

std::vector<repair_item> repairable_entries(const inspection& found) {
  const untouchable never(found);
  std::vector<repair_item> candidates;
  for (std::size_t i = 0; i < check_step_count; ++i)
    for (const recorded_finding& f : found.steps[i].findings)
      if (of_repairable_kind(static_cast<check_step>(i), f.what) && not_a_link(f.attributes) &&
          !f.entry.empty() && !never.holds(lower(f.entry)))
        candidates.push_back({f.entry, (f.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                              i == static_cast<std::size_t>(check_step::user_data)});

  // Collected before the second pass, because an entry may come in the report ahead of the folder
  // that holds it.
  std::set<std::wstring> folders;
  for (const repair_item& item : candidates)
    if (item.folder) folders.insert(lower(item.path));
  std::vector<repair_item> items;
  std::set<std::wstring> taken;
  for (repair_item& item : candidates) {
    const std::wstring path = lower(item.path);
    const std::size_t cut = path.find_last_of(L'\\');
    const std::wstring parent = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
    // The search starts at the parent; starting at the path itself, each folder would find itself
    // and be dropped. The failed insert catches repeats.
    if (at_or_below(parent, folders) || !taken.insert(path).second) continue;
    items.push_back(std::move(item));
  }
  return items;
}

/*
 * Turns the findings of a report into the release files to fetch again and adds up their sizes. An
 * empty list comes back at once unless every file has an address and the installation folder was
 * examined without findings. Otherwise each finding gives what stood in the place, and its path,
 * compared with those built from the table, gives the row.
 */
#include "diagnostic/mending/restore/restorable.h"

#include "diagnostic/mending/release_urls.h"
#include "diagnostic/report/not_found.h"
#include "verify/path_in.h"
#include "verify/protected_files.h"

namespace {

bool has_address(std::size_t file) { return release_file_urls[file][0] != L'\0'; }

}  // namespace

bool restore_configured() {
  for (std::size_t file = 0; file < protected_files.size(); ++file)
    if (!has_address(file)) return false;
  return true;
}

std::vector<restore_item> restorable_files(const inspection& found) {
  std::vector<restore_item> items;
  if (!restore_configured() || found.install_dir.empty() ||
      !found.step(check_step::install_folder).examined ||
      !found.step(check_step::install_folder).findings.empty())
    return items;
  for (const recorded_finding& f : found.step(check_step::protected_files).findings) {
    restore_item::place old;
    if (f.what == problem::missing && not_found(f.error))
      old = restore_item::place::empty;
    else if (f.what == problem::digest_differs)
      old = restore_item::place::file;
    else if (f.what == problem::folder_in_place)
      old = restore_item::place::folder;
    else
      continue;
    for (std::size_t file = 0; file < protected_files.size(); ++file) {
      std::wstring place = path_in(found.install_dir, protected_files[file].name);
      if (place != f.entry) continue;
      // Only the last item is compared, so two findings in a row for one file give one item, which
      // keeps the first one's `old`.
      if (items.empty() || items.back().file != file)
        items.push_back({file, std::move(place), old});
      break;
    }
  }
  return items;
}

std::uint64_t total_size(const std::vector<restore_item>& items) {
  std::uint64_t total = 0;
  for (const restore_item& item : items) total += protected_files[item.file].size;
  return total;
}

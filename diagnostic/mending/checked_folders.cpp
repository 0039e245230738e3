#include "diagnostic/mending/checked_folders.h"

#include "diagnostic/mending/path_forms.h"
#include "diagnostic/report/not_found.h"
#include "verify/install_dir.h"

namespace {

// Reads the way to `folder` into `way`, and what the folder itself is.
std::optional<entry_identity> read_way(const std::wstring& folder, std::vector<entry_identity>& way,
                                       DWORD& error) {
  const std::vector<std::wstring> folders = way_to(folder);
  for (const std::wstring& step : folders) {
    // In the "\\?\" form: a folder on the way may end in a space, which Win32
    // keeps on the way but trims from a path's last name.
    DWORD failure = 0;
    std::optional<entry_identity> identity = identify(verbatim_form(folder_itself(step)), failure);
    if (!identity) {
      if (!not_found(failure)) error = failure_code(failure);
      return std::nullopt;
    }
    way.push_back(std::move(*identity));
  }
  if (folders.empty()) return std::nullopt;
  return way.back();
}

bool same_way(const std::vector<entry_identity>& a, const std::vector<entry_identity>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!a[i].same_entry(b[i]) || !same_final_path(a[i].final_path, b[i].final_path)) return false;
  return true;
}

}  // namespace

checked_folders identify_checked_folders(const std::wstring& install_dir,
                                         const std::wstring& user_data_dir) {
  checked_folders now;
  now.install_path = install_dir;
  now.user_data_path = user_data_dir;
  if (!install_dir.empty()) now.install_dir = read_way(install_dir, now.install_way, now.error);
  if (!user_data_dir.empty())
    now.user_data_dir = read_way(user_data_dir, now.user_data_way, now.error);
  return now;
}

checked_folders identify_checked_folders(const inspection& found) {
  return identify_checked_folders(found.install_dir, found.user_data_dir);
}

bool same_folders(const checked_folders& a, const checked_folders& b) {
  return a.readable() && b.readable() && a.install_path == b.install_path &&
         a.user_data_path == b.user_data_path && same_way(a.install_way, b.install_way) &&
         same_way(a.user_data_way, b.user_data_way);
}

#include "diagnostic/mending/user_data_scope.h"

#include <shlobj.h>

#include <set>
#include <string>
#include <vector>

#include "diagnostic/mending/ancestors.h"
#include "diagnostic/mending/path_forms.h"
#include "diagnostic/report/not_found.h"
#include "os/syscalls.h"

namespace {

// The folder the shell names by `csidl`; empty, with `error`, when it names none.
std::wstring shell_folder(int csidl, DWORD& error) {
  wchar_t path[MAX_PATH] = {};
  const HRESULT status = os.SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  if (status < 0) {
    error = failure_code(static_cast<DWORD>(status));
    return std::wstring();
  }
  return path;
}

// A 32-bit program on 64-bit Windows is told of "Program Files (x86)" alone;
// the system's own Program Files is in the environment. None on a 32-bit system.
std::wstring native_program_files() {
  std::vector<wchar_t> buffer(MAX_PATH);
  const DWORD length =
      os.GetEnvironmentVariableW(L"ProgramW6432", buffer.data(), static_cast<DWORD>(buffer.size()));
  return length > 0 && length < buffer.size() ? std::wstring(buffer.data(), length)
                                              : std::wstring();
}

// The root of a path: its drive's or its share's.
std::wstring root_of(const std::wstring& path) { return path.substr(0, root_length(path)); }

}  // namespace

std::optional<too_wide> too_wide_user_data(const checked_folders& at_report) {
  if (!at_report.user_data_dir) return std::nullopt;
  const entry_identity& user_data = *at_report.user_data_dir;
  const auto is_user_data = [&](const std::optional<entry_identity>& folder) {
    return folder && folder->same_entry(user_data);
  };

  DWORD error = 0;
  // Each system folder the user data must neither be nor hold.
  const std::pair<too_wide::reason, std::wstring> system_folders[] = {
      {too_wide::reason::windows, shell_folder(CSIDL_WINDOWS, error)},
      {too_wide::reason::program_files, shell_folder(CSIDL_PROGRAM_FILES, error)},
      {too_wide::reason::program_files, shell_folder(CSIDL_PROGRAM_FILESX86, error)},
      {too_wide::reason::program_files, native_program_files()},
      {too_wide::reason::profiles, shell_folder(CSIDL_PROFILE, error)},
  };
  if (error) return too_wide{too_wide::reason::unreadable, error};
  // Folders above one already compared need not be read again.
  std::set<std::wstring> compared;
  const auto holds = [&](const std::wstring& final_path) {
    for (const ancestor& folder_above : ancestors_of(final_path, compared))
      if (is_user_data(folder_above.identity)) return true;
    return false;
  };
  for (const auto& [why, folder] : system_folders) {
    if (folder.empty()) continue;
    const std::optional<entry_identity> itself = identify(folder, error);
    if (!itself) {
      if (not_found(error)) continue;  // a system folder that is not there is held by none
      return too_wide{too_wide::reason::unreadable, failure_code(error)};
    }
    if (is_user_data(itself) || holds(itself->final_path)) return too_wide{why};
    // Another user's profile lies beside this user's own.
    if (why == too_wide::reason::profiles) {
      const std::optional<entry_identity> profiles = parent_of(itself->final_path);
      const std::optional<entry_identity> beside = parent_of(user_data.final_path);
      if (profiles && beside && profiles->same_entry(*beside)) return too_wide{why};
    }
  }
  if (at_report.install_dir && holds(at_report.install_dir->final_path))
    return too_wide{too_wide::reason::installation};
  // Any other drive's root, as given or as its final path names it.
  for (const std::wstring& root :
       {root_of(at_report.user_data_path), root_of(user_data.final_path)})
    if (!root.empty() && is_user_data(identify_at(root, error)))
      return too_wide{too_wide::reason::drive_root};
  return std::nullopt;
}

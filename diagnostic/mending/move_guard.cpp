#include "diagnostic/mending/move_guard.h"

#include "diagnostic/mending/program_names.h"
#include "diagnostic/report/not_found.h"
#include "os/syscalls.h"
#include "verify/install_dir.h"
#include "verify/path_in.h"
#include "verify/protected_files.h"

namespace {

// What a folder is now: none, and no error, when it is not there.
std::optional<entry_identity> folder_now(const std::wstring& folder, DWORD& error) {
  if (folder.empty()) return std::nullopt;
  DWORD failure = 0;
  std::optional<entry_identity> identity = identify(folder_itself(folder), failure);
  if (!identity && !not_found(failure)) error = failure;
  return identity;
}

bool same(const std::optional<entry_identity>& a, const std::optional<entry_identity>& b) {
  if (!a || !b) return !a && !b;
  return a->same_entry(*b) && same_final_path(a->final_path, b->final_path);
}

std::wstring final_path_of(const std::optional<entry_identity>& folder) {
  return folder ? folder->final_path : std::wstring();
}

}  // namespace

checked_folders identify_checked_folders(const inspection& found) {
  checked_folders now;
  now.install_dir = folder_now(found.install_dir, now.error);
  now.user_data_dir = folder_now(found.user_data_dir, now.error);
  return now;
}

bool same_folders(const checked_folders& a, const checked_folders& b) {
  return a.readable() && b.readable() && same(a.install_dir, b.install_dir) &&
         same(a.user_data_dir, b.user_data_dir);
}

move_guard::move_guard(const inspection& found, const checked_folders& at_report)
    : install_dir_(found.install_dir),
      user_data_dir_(found.user_data_dir),
      install_final_(final_path_of(at_report.install_dir)),
      user_data_final_(final_path_of(at_report.user_data_dir)) {
  for (const std::optional<entry_identity>* folder :
       {&at_report.install_dir, &at_report.user_data_dir})
    if (*folder) protected_.push_back({*folder, (*folder)->final_path, nullptr});
  if (!install_dir_.empty() && at_report.install_dir) {
    for (const protected_file& file : protected_files)
      protect(path_in(install_dir_, file.name), path_in(install_final_, file.name), file.name);
    for (const wchar_t* program : program_names)
      protect(path_in(install_dir_, program), path_in(install_final_, program));
  }
  // This program, wherever it was started from.
  wchar_t module_path[MAX_PATH];
  const DWORD length = os.GetModuleFileNameW(nullptr, module_path, MAX_PATH);
  if (length > 0 && length < MAX_PATH) protect(std::wstring(module_path, length), std::wstring());
}

void move_guard::protect(const std::wstring& path, const std::wstring& final_path_otherwise,
                         const wchar_t* release_file) {
  DWORD error = 0;
  std::optional<entry_identity> identity = identify(path, error);
  if (identity) {
    const std::wstring final_path = identity->final_path;
    protected_.push_back({std::move(identity), final_path, release_file});
  } else if (!not_found(error) && !final_path_otherwise.empty()) {
    // There, but out of reach: it is kept by the place it must have.
    protected_.push_back({std::nullopt, final_path_otherwise, release_file});
  }
}

std::wstring move_guard::expected_final_path(const repair_item& item) const {
  const std::wstring& base = item.in_user_data ? user_data_dir_ : install_dir_;
  const std::wstring& base_final = item.in_user_data ? user_data_final_ : install_final_;
  if (base.empty() || base_final.empty() || item.path.size() <= base.size() ||
      item.path.compare(0, base.size(), base) != 0)
    return std::wstring();
  std::size_t below = base.size();
  if (base.back() != L'\\') {
    if (item.path[below] != L'\\') return std::wstring();
    ++below;
  }
  return path_in(base_final, item.path.c_str() + below);
}

std::optional<move_outcome> move_guard::refuses(const repair_item& item,
                                                const entry_identity& now) const {
  for (const protected_entry& kept : protected_) {
    if (kept.release_file && kept.release_file == item.replaced_release_file) continue;
    if ((kept.identity && kept.identity->same_entry(now)) ||
        same_final_path(kept.final_path, now.final_path))
      return move_outcome::protected_entry;
    if (item.folder && final_path_within(kept.final_path, now.final_path))
      return move_outcome::holds_protected;
  }
  const std::wstring expected = expected_final_path(item);
  if (expected.empty() || !same_final_path(now.final_path, expected))
    return move_outcome::elsewhere;
  return std::nullopt;
}

#include "diagnostic/mending/move_guard.h"

#include <set>

#include "diagnostic/mending/path_forms.h"
#include "diagnostic/mending/program_names.h"
#include "diagnostic/report/not_found.h"
#include "os/syscalls.h"
#include "verify/install_dir.h"
#include "verify/path_in.h"
#include "verify/protected_files.h"

namespace {

std::wstring final_path_of(const std::optional<entry_identity>& folder) {
  return folder ? folder->final_path : std::wstring();
}

// This program's own path, read whole however deep it lies: a buffer that
// grows until the path fits. Empty when it cannot be read.
std::wstring module_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        os.GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::wstring();
    // A path cut short comes back as the full buffer size.
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    if (buffer.size() >= 32768) return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
}

// The part of `path` below the folder `base`, or none when it does not lie below it.
std::optional<std::wstring> below(const std::wstring& base, const std::wstring& path) {
  if (base.empty() || path.size() <= base.size() || path.compare(0, base.size(), base) != 0)
    return std::nullopt;
  std::size_t from = base.size();
  if (base.back() != L'\\') {
    if (path[from] != L'\\') return std::nullopt;
    ++from;
  }
  return path.substr(from);
}

}  // namespace

move_guard::move_guard(const inspection& found, const checked_folders& at_report)
    : install_dir_(found.install_dir),
      user_data_dir_(found.user_data_dir),
      install_at_report_(at_report.install_dir),
      user_data_at_report_(at_report.user_data_dir) {
  for (const std::optional<entry_identity>* folder :
       {&at_report.install_dir, &at_report.user_data_dir})
    if (*folder)
      protected_.push_back(
          {*folder, folder_itself(folder == &at_report.install_dir ? install_dir_ : user_data_dir_),
           (*folder)->final_path, lost_entry::kind::checked_folder});
  const std::wstring install_final = final_path_of(at_report.install_dir);
  if (!install_dir_.empty() && at_report.install_dir) {
    for (const protected_file& file : protected_files)
      protect(path_in(install_dir_, file.name), path_in(install_final, file.name),
              lost_entry::kind::release_file, file.name);
    for (const wchar_t* program : program_names)
      protect(path_in(install_dir_, program), path_in(install_final, program),
              lost_entry::kind::program);
  }
  // This program, wherever it was started from, by a path that reaches it
  // at any length; kept by that path should its identity be out of reach
  // (Wine gives no final path beyond MAX_PATH).
  const std::wstring program = verbatim_form(module_path());
  if (!program.empty()) protect(program, program, lost_entry::kind::program);
  std::set<std::wstring> known;
  for (const protected_entry& kept : protected_) protect_folders_above(kept.final_path, known);
}

void move_guard::protect(const std::wstring& path, const std::wstring& final_path_otherwise,
                         lost_entry::kind what, const wchar_t* release_file) {
  DWORD error = 0;
  std::optional<entry_identity> identity = identify(path, error);
  if (identity) {
    const std::wstring final_path = identity->final_path;
    protected_.push_back({std::move(identity), path, final_path, what, release_file});
  } else if (!not_found(error) && !final_path_otherwise.empty()) {
    // There, but out of reach: it is kept by the place it must have.
    protected_.push_back({std::nullopt, path, final_path_otherwise, what, release_file});
  }
}

void move_guard::protect_folders_above(const std::wstring& final_path,
                                       std::set<std::wstring>& known) {
  for (ancestor& folder : ancestors_of(final_path, known)) above_.push_back(std::move(folder));
}

std::optional<move_outcome> move_guard::refuses(const repair_item& item,
                                                const entry_identity& now) const {
  for (const protected_entry& kept : protected_) {
    if (kept.release_file && kept.release_file == item.replaced_release_file) continue;
    if ((kept.identity && kept.identity->same_entry(now)) ||
        same_final_path(kept.final_path, now.final_path))
      return move_outcome::protected_entry;
  }
  if (item.folder)
    for (const ancestor& folder : above_)
      if ((folder.identity && folder.identity->same_entry(now)) ||
          same_final_path(folder.final_path, now.final_path))
        return move_outcome::holds_protected;
  const std::wstring expected = expected_final_path(item);
  if (expected.empty() || !same_final_path(now.final_path, expected))
    return move_outcome::elsewhere;
  return std::nullopt;
}

std::wstring move_guard::expected_final_path(const repair_item& item) const {
  const std::optional<entry_identity>& base = base_at_report(item);
  const std::optional<std::wstring> name = below(base_path(item), item.path);
  return base && name ? path_in(base->final_path, name->c_str()) : std::wstring();
}

bool move_guard::protects(std::uint64_t file_index) const {
  for (const protected_entry& kept : protected_)
    if (kept.identity && kept.identity->file_index == file_index) return true;
  for (const ancestor& folder : above_)
    if (folder.identity && folder.identity->file_index == file_index) return true;
  return false;
}

std::vector<way_step> move_guard::way_of(const repair_item& item) const {
  const std::wstring& base = base_path(item);
  const std::optional<entry_identity>& at_report = base_at_report(item);
  const std::optional<std::wstring> name = below(base, item.path);
  if (!at_report || !name) return {};
  // In the "\\?\" form: a folder on the way may end in a space, which Win32
  // keeps on the way but trims from a path's last name.
  std::vector<way_step> way{{verbatim_form(base), at_report->final_path, &*at_report}};
  for (std::size_t end = name->find(L'\\'); end != std::wstring::npos;
       end = name->find(L'\\', end + 1)) {
    const std::wstring folder = name->substr(0, end);
    way.push_back({verbatim_form(path_in(base, folder.c_str())),
                   path_in(at_report->final_path, folder.c_str()), nullptr});
  }
  return way;
}

std::optional<lost_entry> move_guard::lost(const repair_item& item) const {
  for (const protected_entry& kept : protected_) {
    if (!kept.identity || (kept.release_file && kept.release_file == item.replaced_release_file))
      continue;
    // A release file or a program is lost when it is gone: the restore may
    // replace a release file. A checked folder is lost when another entry
    // stands in its place, too.
    DWORD error = 0;
    bool there = false;
    if (kept.what == lost_entry::kind::checked_folder) {
      const std::optional<entry_identity> now = identify_at(kept.path, error);
      there = now && now->same_entry(*kept.identity);
      if (!now && !not_found(error)) return lost_entry{kept.what, kept.path, failure_code(error)};
    } else {
      there = os.GetFileAttributesW(kept.path.c_str()) != INVALID_FILE_ATTRIBUTES;
      if (!there && !not_found(error = os.GetLastError()))
        return lost_entry{kept.what, kept.path, failure_code(error)};
    }
    if (!there) return lost_entry{kept.what, kept.path, 0};
  }
  return std::nullopt;
}

void move_guard::renew(const wchar_t* release_file) {
  for (protected_entry& kept : protected_)
    if (kept.release_file == release_file) {
      DWORD error = 0;
      kept.identity = identify(kept.path, error);
      if (kept.identity) kept.final_path = kept.identity->final_path;
      return;
    }
  protect(path_in(install_dir_, release_file), std::wstring(), lost_entry::kind::release_file,
          release_file);
}

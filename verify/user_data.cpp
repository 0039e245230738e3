/*
 * Finds the per-user data folder and walks its tree with a stack of folders still to visit,
 * judging entries by attributes and extension. Findings do not stop the walk by themselves, unless
 * the sink throws; reaching the entry bound does. Folders are queued rather than reported, and
 * links are reported rather than queued.
 */
#include "verify/user_data.h"

#include <algorithm>
#include <vector>

#include "os/handles.h"
#include "verify/lower.h"
#include "verify/path_in.h"

namespace {

bool has_forbidden_extension(const std::wstring& name) {
  const std::wstring extension = file_extension(name);
  return std::any_of(forbidden_extensions.begin(), forbidden_extensions.end(),
                     [&](const wchar_t* forbidden) { return extension == forbidden; });
}

bool is_reparse_point(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

}  // namespace

// The full stop is kept, to match the forbidden list: "Mapa.OTUI" gives ".otui". Only the last
// part counts, so "a.lua.bak" gives ".bak" and is not forbidden.
std::wstring file_extension(const std::wstring& name) {
  const auto dot = name.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : lower(name.substr(dot));
}

std::wstring locate_user_data_dir(findings& found) {
  wchar_t app_data[MAX_PATH] = {};
  const HRESULT status =
      os.SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, app_data);
  // A negative HRESULT is a failure; it goes into the finding because this call returns its error
  // instead of leaving it in the last error.
  if (status < 0) {
    found.report({problem::no_user_data_folder, std::wstring(), nullptr, status});
    return std::wstring();
  }
  return app_data + std::wstring(L"\\OTClientV8\\VornaxelOficial");
}

void scan_user_data_dir(const std::wstring& user_data_dir, findings& found) {
  const bool exists = os.GetFileAttributesW(user_data_dir.c_str()) != INVALID_FILE_ATTRIBUTES;
  found.walking(user_data_dir, exists);
  if (!exists) return;

  // Last in, first out: the walk is depth-first, and a folder's listing is
  // closed before any folder found in it is opened.
  std::vector<std::wstring> pending_dirs{user_data_dir};
  // Counts over the whole tree, while listed below starts again in each folder.
  std::uint32_t entry_count = 0;
  WIN32_FIND_DATAW entry;
  while (!pending_dirs.empty()) {
    // Moved out before the pop, because the findings borrow this string and later pushes may move
    // the vector's contents.
    const std::wstring folder = std::move(pending_dirs.back());
    pending_dirs.pop_back();
    // A folder removed since it was listed reads as INVALID_FILE_ATTRIBUTES.
    const DWORD attributes = os.GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      found.report({problem::missing, folder});
      continue;
    }
    // Checked again at the visit: the starting folder has not been tested for this yet, and a
    // queued one may have become a link since it was listed.
    if (is_reparse_point(attributes)) {
      found.report(with_attributes({problem::reparse_point, folder}, attributes));
      continue;
    }

    const find_handle listing{os.FindFirstFileW(path_in(folder, L"*").c_str(), &entry)};
    // A folder that cannot be listed is passed over with no finding and no call to listed.
    if (!listing) continue;
    const auto report_entry = [&](problem what) {
      // Borrows the folder and the name inside the shared entry buffer, so it must be reported
      // before the next FindNextFileW overwrites that name.
      finding offending = with_attributes({what, folder, entry.cFileName}, entry.dwFileAttributes);
      if (what == problem::too_many_entries) offending.entry_count = entry_count;
      found.report(offending);
    };
    std::uint32_t listed = 0;
    do {
      const std::wstring name = entry.cFileName;
      // Skipping these two keeps them out of the counts and stops the walk from queuing the same
      // folder or its parent for ever.
      if (name == L"." || name == L"..") continue;
      ++listed;
      // With a bound of 20000, 19999 entries pass and the next one ends the walk. That entry is
      // reported only for the count, and folders still pending are not visited.
      if (++entry_count >= max_entries) {
        found.listed(folder, listed);
        report_entry(problem::too_many_entries);
        return;
      }
      // Attribute words carry more than one bit: a hidden, read-only or
      // system folder is still a folder.
      if (is_reparse_point(entry.dwFileAttributes))
        report_entry(problem::reparse_point);
      else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        pending_dirs.push_back(path_in(folder, name.c_str()));
      else if (has_forbidden_extension(name))
        report_entry(problem::forbidden_file_type);
    } while (os.FindNextFileW(listing.get(), &entry));
    found.listed(folder, listed);
  }
}

void scan_user_data(findings& found) {
  const std::wstring user_data_dir = locate_user_data_dir(found);
  // An empty path has already been reported by locate_user_data_dir.
  if (!user_data_dir.empty()) scan_user_data_dir(user_data_dir, found);
}

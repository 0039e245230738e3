#include "verify/user_data.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "launcher/handles.h"
#include "launcher/lower.h"
#include "launcher/require.h"

namespace {

std::wstring user_data_folder() {
  wchar_t app_data[MAX_PATH] = {};
  require(os.SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, app_data) >= 0);
  return app_data + std::wstring(L"\\OTClientV8\\VornaxelOficial");
}

bool has_forbidden_extension(const std::wstring& name) {
  const std::wstring extension = file_extension(name);
  return std::any_of(forbidden_extensions.begin(), forbidden_extensions.end(),
                     [&](const wchar_t* forbidden) { return extension == forbidden; });
}

bool is_reparse_point(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

}  // namespace

std::wstring file_extension(const std::wstring& name) {
  const auto dot = name.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : lower(name.substr(dot));
}

void scan_user_data() {
  const std::wstring user_data_dir = user_data_folder();
  if (os.GetFileAttributesW(user_data_dir.c_str()) == INVALID_FILE_ATTRIBUTES) return;

  // Last in, first out: the walk is depth-first, and a folder's listing is
  // closed before any folder found in it is opened.
  std::vector<std::wstring> pending_dirs{user_data_dir};
  std::uint32_t entry_count = 0;
  WIN32_FIND_DATAW found;
  while (!pending_dirs.empty()) {
    const std::wstring folder = std::move(pending_dirs.back());
    pending_dirs.pop_back();
    // A folder removed since it was listed reads as INVALID_FILE_ATTRIBUTES and fails here.
    require(!is_reparse_point(os.GetFileAttributesW(folder.c_str())));

    const find_handle listing{os.FindFirstFileW((folder + L"\\*").c_str(), &found)};
    if (!listing) continue;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      ++entry_count;
      require(entry_count < max_entries && !is_reparse_point(found.dwFileAttributes));
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        pending_dirs.push_back(folder + L'\\' + name);
      else
        require(!has_forbidden_extension(name));
    } while (os.FindNextFileW(listing.get(), &found));
  }
}

/*
 * Derives the installation folder from the running program's path and checks that folder's own
 * attributes. An empty path from program_folder means the failure has already been reported.
 */
#include "verify/install_dir.h"

#include <string_view>

#include "os/syscalls.h"

namespace {
constexpr DWORD module_path_capacity = 32768;
}

std::wstring folder_itself(const std::wstring& folder) {
  const bool bare_drive = folder.size() == 2 && folder[1] == L':';
  return bare_drive ? folder + L'\\' : folder;
}

std::wstring program_folder(findings& found) {
  wchar_t module_path[module_path_capacity];
  const DWORD length = os.GetModuleFileNameW(nullptr, module_path, module_path_capacity);
  // A path cut short comes back as the full buffer size.
  if (length < 1 || length >= module_path_capacity) {
    found.report({problem::no_module_path, std::wstring()});
    return std::wstring();
  }
  const std::wstring_view path(module_path, length);
  // "E:\app.exe" gives "E:", without its backslash; folder_itself puts it back when the root
  // itself is examined. A path with no separator is returned whole.
  const auto separator = path.find_last_of(L"/\\");
  return std::wstring(separator == std::wstring_view::npos ? path : path.substr(0, separator));
}

void check_install_dir(const std::wstring& install_dir, findings& found) {
  // A bare "E:" would be read as the drive's current folder, and the wrong folder's attributes
  // would be judged.
  const DWORD attributes = os.GetFileAttributesW(folder_itself(install_dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    found.report({problem::missing, install_dir});
  else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    found.report(with_attributes({problem::reparse_point, install_dir}, attributes));
}

#include "launcher/install_dir.h"

#include <string_view>

#include "launcher/require.h"
#include "launcher/syscalls.h"

namespace {
constexpr DWORD module_path_capacity = 32768;
}

std::wstring locate_install_dir() {
  wchar_t module_path[module_path_capacity];
  const DWORD length = os.GetModuleFileNameW(nullptr, module_path, module_path_capacity);
  // A path cut short comes back as the full buffer size.
  require(length >= 1 && length < module_path_capacity);

  const std::wstring_view path(module_path, length);
  const auto separator = path.find_last_of(L"/\\");
  std::wstring install_dir(separator == std::wstring_view::npos ? path : path.substr(0, separator));

  // "X:" alone names the drive's current folder, not its root: a launcher in
  // a drive root has its root queried, while install_dir keeps its two units.
  const bool bare_drive = install_dir.size() == 2 && install_dir[1] == L':';
  const DWORD attributes =
      os.GetFileAttributesW(bare_drive ? (install_dir + L'\\').c_str() : install_dir.c_str());
  require((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0);
  return install_dir;
}

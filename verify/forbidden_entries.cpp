#include "verify/forbidden_entries.h"

#include "launcher/require.h"
#include "launcher/syscalls.h"

void check_forbidden_entries(const std::wstring& install_dir) {
  for (const wchar_t* name : forbidden_entries) {
    const std::wstring path = install_dir + L'\\' + name;
    require(os.GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES);
  }
}

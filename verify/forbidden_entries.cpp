#include "verify/forbidden_entries.h"

#include "os/syscalls.h"

void check_forbidden_entries(const std::wstring& install_dir, findings& found) {
  for (const wchar_t* name : forbidden_entries) {
    const std::wstring path = install_dir + L'\\' + name;
    if (os.GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
      found.report({problem::loose_entry, path});
  }
}

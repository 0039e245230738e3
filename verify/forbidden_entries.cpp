/*
 * Asks for the attributes of each forbidden name directly instead of listing the folder, so each
 * entry found becomes one finding with its attributes.
 */
#include "verify/forbidden_entries.h"

#include "os/syscalls.h"
#include "verify/path_in.h"

void check_forbidden_entries(const std::wstring& install_dir, findings& found) {
  for (const wchar_t* name : forbidden_entries) {
    const std::wstring path = path_in(install_dir, name);
    const DWORD attributes = os.GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
      found.report(with_attributes({problem::loose_entry, path}, attributes));
  }
}

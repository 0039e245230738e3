#include "verify/modules.h"

#include "os/handles.h"
#include "verify/lower.h"
#include "verify/path_in.h"

void scan_modules(const std::wstring& install_dir, const known_names_set& known_names,
                  findings& found) {
  WIN32_FIND_DATAW entry;
  // Folders count too: whatever the listing reports for the pattern is judged by its name.
  const find_handle listing{os.FindFirstFileW(path_in(install_dir, L"*.dll").c_str(), &entry)};
  if (!listing) return;
  do {
    if (known_names.count(lower(entry.cFileName)) == 0)
      found.report(with_attributes({problem::foreign_dll, install_dir, entry.cFileName},
                                   entry.dwFileAttributes));
  } while (os.FindNextFileW(listing.get(), &entry));
}

#include "verify/modules.h"

#include "launcher/handles.h"
#include "launcher/lower.h"
#include "launcher/require.h"

void scan_modules(const std::wstring& install_dir, const known_names_set& known_names) {
  WIN32_FIND_DATAW found;
  // Folders count too: whatever the listing reports for the pattern is judged by its name.
  const find_handle listing{os.FindFirstFileW((install_dir + L"\\*.dll").c_str(), &found)};
  if (!listing) return;
  do {
    require(known_names.count(lower(found.cFileName)) == 1);
  } while (os.FindNextFileW(listing.get(), &found));
}

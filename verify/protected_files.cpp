#include "verify/protected_files.h"

#include "launcher/lower.h"
#include "launcher/require.h"
#include "launcher/syscalls.h"
#include "verify/sha256.h"

void check_protected_files(const std::wstring& install_dir, known_names_set& known_names) {
  for (const protected_file& entry : protected_files) {
    const std::wstring path = install_dir + L'\\' + entry.name;
    // INVALID_FILE_ATTRIBUTES has every bit set, so a missing file fails here too.
    require((os.GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) == 0);
    require(file_sha256_hex(path) == entry.digest);
    known_names.insert(lower(entry.name));
  }
}

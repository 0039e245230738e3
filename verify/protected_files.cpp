/*
 * Compares each file of the release table with its released digest and collects the table's names
 * for the module scan that follows. A file gives at most one finding, because each test ends the
 * check of that file when it fails.
 */
#include "verify/protected_files.h"

#include "os/syscalls.h"
#include "verify/file_digest.h"
#include "verify/lower.h"
#include "verify/path_in.h"

namespace {

void check_protected_file(const std::wstring& path, const char* release_digest, findings& found) {
  const DWORD attributes = os.GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return found.report({problem::missing, path});
  // Tested before the open, which would follow a link and hash its target instead.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return found.report(with_attributes({problem::reparse_point, path}, attributes));
  // No other bit is tested: a folder in the file's place fails at the open.
  const std::optional<std::string> digest = file_sha256_hex(
      path, found,
      attributes & FILE_ATTRIBUTE_DIRECTORY ? problem::folder_in_place : problem::unreadable);
  // An empty digest means file_sha256_hex has already reported why, so nothing is added.
  if (digest && *digest != release_digest)
    found.report({problem::digest_differs, path, nullptr, 0, release_digest, &*digest});
}

}  // namespace

void check_protected_files(const std::wstring& install_dir, known_names_set& known_names,
                           findings& found) {
  for (const protected_file& entry : protected_files) {
    check_protected_file(path_in(install_dir, entry.name), entry.digest, found);
    // Inserted even after a finding, so a damaged release DLL is not reported a second time as
    // foreign.
    known_names.insert(lower(entry.name));
  }
}

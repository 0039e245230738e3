#pragma once

#include <cstdint>
#include <string>

#include "verify/path_in.h"

// What a check can find wrong with an entry.
enum class problem {
  no_module_path,       // the program's own path cannot be read whole
  no_user_data_folder,  // the system names no roaming application-data folder
  missing,          // the entry's attributes cannot be read: it is not there, or is out of reach
  reparse_point,    // a link, junction or other reparse point
  folder_in_place,  // a folder where a file belongs
  unreadable,       // cannot be opened, read or hashed
  digest_differs,   // contents other than the release's
  loose_entry,      // a name that only a modified client has
  foreign_dll,      // a DLL that is not part of the release
  forbidden_file_type,  // a file type the user data never holds
  too_many_entries,     // the user data has reached the entry bound
};

// One thing a check found. Everything in it is borrowed from the check for
// the duration of the report: reporting allocates nothing, so the thread's
// last error still tells why the failed call failed.
struct finding {
  problem what;
  // The entry: `name` in the folder `where`, or `where` itself when `name`
  // is null.
  const std::wstring& where;
  const wchar_t* name = nullptr;
  // The status of the failed call when it returns one (CNG's NTSTATUS, the
  // folder query's HRESULT); 0 when the last error tells instead.
  long status = 0;
  const char* expected_digest = nullptr;  // digest_differs
  const std::string* found_digest = nullptr;
  std::uint32_t entry_count = 0;  // too_many_entries
  // The entry's attributes as the check read them, for a front end that
  // must tell a file from a folder or a link; INVALID_FILE_ATTRIBUTES
  // (all bits set) where the check read none.
  std::uint32_t attributes = 0xFFFFFFFFu;
};

// A finding about an entry whose attributes the check read.
inline finding with_attributes(finding found, std::uint32_t attributes) {
  found.attributes = attributes;
  return found;
}

// The full path of the entry a finding is about.
inline std::wstring entry_path(const finding& found) {
  if (!found.name) return found.where;
  return found.where.empty() ? std::wstring(found.name) : path_in(found.where, found.name);
}

// The checks of an installation, in the order they run.
enum class check_step { install_folder, protected_files, forbidden_entries, modules, user_data };

// Where the checks report what they find. The launcher raises the
// integrity failure at the first finding (see integrity_failure.h); the
// diagnostic records each one, and the check goes on with its next entry.
class findings {
 public:
  virtual void report(const finding& found) = 0;
  // Each step announces itself before it examines anything.
  virtual void entering(check_step) {}
  // The user-data scan names the folder it walks, once it has found it and
  // asked whether it exists: an absent folder has nothing to check.
  virtual void walking(const std::wstring& /*user_data_dir*/, bool /*exists*/) {}

  // Progress, for a front end that shows it; the launcher ignores it, and
  // no check makes a platform call for it.
  // The digest of `path` has read `bytes` more bytes of it.
  virtual void hashed(const std::wstring& /*path*/, std::uint32_t /*bytes*/) {}
  // The user-data walk has listed `folder`, `entries` entries in it ("."
  // and ".." not counted), to its end or to the entry where the bound
  // stopped the walk.
  virtual void listed(const std::wstring& /*folder*/, std::uint32_t /*entries*/) {}

 protected:
  ~findings() = default;
};

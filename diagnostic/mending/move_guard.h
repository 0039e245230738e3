#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "diagnostic/mending/entry_identity.h"
#include "diagnostic/mending/move_outcome.h"
#include "diagnostic/mending/repairable.h"
#include "diagnostic/report/inspection.h"

// The two folders the checks examined, as they are at one moment: what
// each one is, or that it is not there.
struct checked_folders {
  std::optional<entry_identity> install_dir, user_data_dir;  // none: not there, or not checked
  DWORD error = 0;  // why a folder that is there could not be read; 0 when both were

  bool readable() const { return error == 0; }
};

// Reads what the folders of a report are now.
checked_folders identify_checked_folders(const inspection& found);

// The same two folders, by what they are and by their final paths.
bool same_folders(const checked_folders& a, const checked_folders& b);

// What keeps an entry of a report from the Recycle Bin, by what the entry
// is rather than by how its path spells it: it is, or a folder holds, a
// release file of the installation folder (but the one a restore replaces),
// either program or one of the two checked folders; or its final path is not its checked folder's,
// as read for the report, followed by its path below that folder (a folder above it became a link
// since the report, the path is another name of another entry, or Windows read a name of it as
// another).
class move_guard {
 public:
  // Reads what the protected entries are now; `at_report` is what the
  // folders were when the report was made, and still are.
  move_guard(const inspection& found, const checked_folders& at_report);

  // Why an entry that is now `now` stays where it is, if it does.
  std::optional<move_outcome> refuses(const repair_item& item, const entry_identity& now) const;

 private:
  struct protected_entry {
    std::optional<entry_identity> identity;  // none when it could not be read
    std::wstring final_path;                 // read, or else the one it must have
    const wchar_t* release_file = nullptr;   // its name, for a release file
  };
  void protect(const std::wstring& path, const std::wstring& final_path_otherwise,
               const wchar_t* release_file = nullptr);
  std::wstring expected_final_path(const repair_item& item) const;

  std::wstring install_dir_, user_data_dir_;
  std::wstring install_final_, user_data_final_;
  std::vector<protected_entry> protected_;
};

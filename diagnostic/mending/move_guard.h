#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "diagnostic/mending/ancestors.h"
#include "diagnostic/mending/checked_folders.h"
#include "diagnostic/mending/entry_identity.h"
#include "diagnostic/mending/move_outcome.h"
#include "diagnostic/mending/repairable.h"
#include "diagnostic/report/inspection.h"

// A folder from an entry's checked folder down to the entry's parent, as the
// move must find it: at this path, with this final path, and for the
// checked folder itself, the very folder the report saw.
struct way_step {
  std::wstring path;
  std::wstring final_path;
  const entry_identity* identity = nullptr;  // the checked folder's, for the first step
};

// What keeps an entry of a report from the Recycle Bin, by what the entry
// is rather than by how its path spells it: it is, or a folder holds, a
// release file of the installation folder (but the one a restore replaces),
// either program or one of the two checked folders; or its final path is
// not its checked folder's, as read for the report, followed by its path
// below that folder (a folder above it became a link since the report, the
// path is another name of another entry, or Windows read a name of it as
// another). A folder holds a protected entry when it is one of the folders
// above that entry, by identity, or when its listing meets the entry or one
// of those folders by file id.
class move_guard {
 public:
  // Reads what the protected entries and every folder above them are now;
  // `at_report` is what the folders were when the report was made, and
  // still are.
  move_guard(const inspection& found, const checked_folders& at_report);

  // Why an entry that is now `now` stays where it is, if it does.
  std::optional<move_outcome> refuses(const repair_item& item, const entry_identity& now) const;

  // Whether an entry listed with this file id inside a folder to move is a
  // protected entry or a folder above one. A listing gives no volume: an
  // equal id of another volume keeps the folder where it is, the safe side.
  bool protects(std::uint64_t file_index) const;

  // The folders from the item's checked folder down to its parent; empty
  // when the item's path does not lie below its checked folder.
  std::vector<way_step> way_of(const repair_item& item) const;

  // The first protected entry, but the one `item` replaces, that is gone
  // from its place, or could not be read again; a checked folder also when
  // another entry stands in its place (a release file may be replaced by
  // the restore).
  std::optional<lost_entry> lost(const repair_item& item) const;

  // A restore has put the release file `name` in its place: that file is
  // the one protected from now on.
  void renew(const wchar_t* release_file);

 private:
  struct protected_entry {
    std::optional<entry_identity> identity;  // none when it could not be read
    std::wstring path;                       // where it is
    std::wstring final_path;                 // read, or else the one it must have
    lost_entry::kind what;
    const wchar_t* release_file = nullptr;  // its name, for a release file
  };
  void protect(const std::wstring& path, const std::wstring& final_path_otherwise,
               lost_entry::kind what, const wchar_t* release_file = nullptr);
  void protect_folders_above(const std::wstring& final_path, std::set<std::wstring>& known);
  std::wstring expected_final_path(const repair_item& item) const;
  const std::wstring& base_path(const repair_item& item) const {
    return item.in_user_data ? user_data_dir_ : install_dir_;
  }
  const std::optional<entry_identity>& base_at_report(const repair_item& item) const {
    return item.in_user_data ? user_data_at_report_ : install_at_report_;
  }

  std::wstring install_dir_, user_data_dir_;
  std::optional<entry_identity> install_at_report_, user_data_at_report_;
  std::vector<protected_entry> protected_;
  std::vector<ancestor> above_;  // every folder above a protected entry, once
};

#pragma once

#include <string>
#include <vector>

#include "diagnostic/report/inspection.h"

// An entry the diagnostic may move to the Recycle Bin, as the check saw it.
struct repair_item {
  std::wstring path;  // full path
  bool folder;        // a folder, which moves with everything in it
  bool in_user_data;  // found in the user data, else in the installation folder
  // The release file whose place it stands in, when the restore is to put
  // that file back there: the one protected entry it may be. Null for any
  // other entry.
  const wchar_t* replaced_release_file = nullptr;
};

// The entries of a report that can be taken away: each loose entry and
// foreign DLL of the installation folder and each file of a forbidden type
// in the user data, with the attributes the check read, none of them a
// reparse point. Never a release file (by its full path, whichever check
// named it), either of the two programs (by name, wherever it lies), a
// folder the checks walk or one that holds it, nor an entry below a link
// the checks reported. Each entry comes once, in the report's order, and
// none that lies in another one's folder, which takes it along.
std::vector<repair_item> repairable_entries(const inspection& found);

#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "diagnostic/mending/entry_identity.h"

// A folder above an entry: its final path, and what it is when it could be
// read.
struct ancestor {
  std::wstring final_path;
  std::optional<entry_identity> identity;  // by volume and index alone
};

// Each folder above the entry whose final path is `final_path`, the nearest
// first, up to the drive's or the share's root, each opened by handle at
// its own final path; up to the first one already in `known` (lower-cased
// final paths), to which each one read is added. A folder that holds an
// entry by a second path that is no link (a share of a local folder, a bind
// mount under Wine) is not among them: only a listing of the folder itself
// finds what it holds.
std::vector<ancestor> ancestors_of(const std::wstring& final_path, std::set<std::wstring>& known);

// The folder right above the entry whose final path is `final_path`, as it
// is now; none at a root, or when it could not be read.
std::optional<entry_identity> parent_of(const std::wstring& final_path);

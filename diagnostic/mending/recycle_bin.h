#pragma once

#include <windows.h>

#include "diagnostic/mending/repairable.h"

// What became of one entry the repair was to move.
enum class move_outcome {
  moved,  // gone from its place, and the shell reported it moved
  // Left where it was:
  access_denied,  // Windows refused access to it (a protected folder)
  in_use,         // another program holds it open
  bin_refused,    // the Recycle Bin could not take it, and nothing was deleted for good
  changed,        // no longer as the report saw it: gone, a link, or of the other kind
  holds_link,     // a folder with a reparse point somewhere inside
  unsafe_path,    // a path the shell could read as other entries, or delete for good
  unlisted,       // a folder whose contents could not all be listed
  unqueried,      // its attributes could not be read
  // Unconfirmed:
  gone_unconfirmed,  // gone from its place, but the shell did not report moving it
  not_verified,      // after the shell's call, its place could not be checked
};

struct move_result {
  move_outcome outcome;
  DWORD code = 0;  // the shell's return code or the system error that tells why; 0 for none
};

// Moves one entry to the Recycle Bin through the shell, restorably, after
// checking it again: a path without wildcards, still there as the report saw
// it, not a reparse point, and a folder with no reparse point anywhere inside
// (listed without following any). The shell is told to warn before anything
// would be deleted for good instead, so that where no one answers the
// warning, the entry stays. Then its place is checked again: only an entry
// gone from it, with the shell's report of success, counts as moved.
move_result move_to_recycle_bin(const repair_item& item);

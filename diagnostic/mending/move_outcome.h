#pragma once

#include <windows.h>

// What became of one entry the repair was to move.
enum class move_outcome {
  moved,  // gone from its place, and the shell reported it moved
  // Left where it was:
  access_denied,    // Windows refused access to it (a protected folder)
  in_use,           // another program holds it open
  bin_refused,      // the Recycle Bin could not take it, and nothing was deleted for good
  changed,          // no longer as the report saw it: gone, a link, or of the other kind
  holds_link,       // a folder with a reparse point somewhere inside
  unsafe_path,      // a path the shell could read as other entries, or delete for good
  trimmed_name,     // a name ending in a full stop or a space, which Win32 reads as another
  too_long,         // a path longer than the shell takes
  protected_entry,  // a release file, a program or a checked folder, by what it is
  holds_protected,  // a folder that holds one of those
  elsewhere,        // its path now leads somewhere else than the report's entry
  unlisted,         // a folder whose contents could not all be listed
  unqueried,        // it could not be opened to see what it is
  // Unconfirmed:
  gone_unconfirmed,  // gone from its place, but the shell did not report moving it
  not_verified,      // after the shell's call, its place could not be checked
};

struct move_result {
  move_outcome outcome;
  DWORD code = 0;  // the shell's return code or the system error that tells why; 0 for none
};

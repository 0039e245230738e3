#pragma once

#include <windows.h>

#include <optional>
#include <string>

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
  trimmed_name,     // a name Win32 trims (a trailing full stop or space), so reads as another
  device_name,      // a last name Windows reserves for a device, which a plain path may reach
  too_long,         // a path longer than the shell takes
  protected_entry,  // a release file, a program or a checked folder, by what it is
  holds_protected,  // a folder that holds one of those
  elsewhere,        // its path now leads somewhere else than the report's entry
  unlisted,         // a folder whose contents could not all be listed
  unqueried,        // it could not be opened to see what it is
  // A folder on its way changed while the shell moved it, or a protected
  // entry left its place meanwhile:
  swapped_kept,     // and it is still in its place
  swapped_unknown,  // and it is not, or another entry is there: it may be in the bin or not
  // Unconfirmed:
  gone_unconfirmed,  // gone from its place, but the shell did not report moving it
  not_verified,      // after the shell's call, its place could not be checked
};

// A release file, a program or a checked folder found no longer what it
// was, after a move.
struct lost_entry {
  enum class kind { release_file, program, checked_folder } what;
  std::wstring path;  // where it was
  DWORD error = 0;    // why it could not be read again; 0 when it is gone or another entry
};

struct move_result {
  move_outcome outcome;
  DWORD code = 0;  // the shell's return code or the system error that tells why; 0 for none
  // A protected entry that left its place, or could not be read again,
  // while this entry moved: the repair stops there.
  std::optional<lost_entry> lost = std::nullopt;
};

// Why the system refused to open, read or list an entry: `otherwise` for
// any error but a denied access or another program's hold.
inline move_result refused(DWORD error, move_outcome otherwise) {
  if (error == ERROR_ACCESS_DENIED) return {move_outcome::access_denied, error};
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
    return {move_outcome::in_use, error};
  return {otherwise, error};
}
